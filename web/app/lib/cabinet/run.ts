// Which case file stands in which bank, and each bank's pattern.
import type { Folder } from '../api'
import { archivePattern, bankPattern, cabinetPatterns, type PatternId } from './looks'

export interface Bank {
  wing: 'working' | 'archive'
  pattern: PatternId
  index: number
  folders: Folder[]
  home: boolean
}

/** Cut from the end: the oldest fill the last bank, the newest 1 to `size` stand in the first. */
function cutFromEnd<T>(list: T[], size: number, atLeastOne: boolean): T[][] {
  const n = Math.max(atLeastOne ? 1 : 0, Math.ceil(list.length / size))
  if (n === 0) return []
  const first = list.length - (n - 1) * size
  return Array.from({ length: n }, (_, k) => (k === 0 ? list.slice(0, first) : list.slice(first + (k - 1) * size, first + k * size)))
}

/** `folders` newest first; the banks from left to right, working wing then archive wing. */
export function cabinetRun(folders: Folder[], officeId: string, cabinet?: string | null): Bank[] {
  const working = folders.filter((f) => !f.archived)
  const archived = folders.filter((f) => f.archived)
  const banks = cutFromEnd(working, cabinetPatterns.catalog.capacity, true)
  const n = banks.length
  return [
    ...banks.map((list, i): Bank => ({ wing: 'working', pattern: bankPattern(officeId, n - 1 - i, cabinet), index: i, folders: list, home: i === 0 })),
    ...cutFromEnd(archived, cabinetPatterns.plan.capacity, false)
      .map((list, i): Bank => ({ wing: 'archive', pattern: archivePattern, index: i, folders: list, home: false })),
  ]
}

/** Each listed case file's colour last picked on this page, else its stored one; others dropped. */
export function bringPickedUpToDate(picked: Record<string, string>, folders: Folder[]): Record<string, string> {
  return Object.fromEntries(folders.map((f) => [f.id, picked[f.id] ?? f.color]))
}
