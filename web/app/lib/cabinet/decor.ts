// A drawer's wear, dust, smudge and stickers: all from the case file's id and its board's statistics,
// so every device decorates a drawer alike.
import type { FolderStats } from '../api'
import { eventInks } from '../calendar'
import { nextOccurrence, repeatOf, type EventType } from '../eventDates'
import { fnv1aHash, unitHash } from '../hashes'
import type { CabinetPattern } from './looks'

export interface Tape { text: string; right: number; tilt: number }
export interface Postit { text: string; side: 'left' | 'right'; inset: number; top: number; tilt: number; repeating: boolean; eventType: EventType; ink: string }
export interface MapSticker { side: 'left' | 'right'; inset: number; top: number; tilt: number }

export interface DrawerDecor {
  wear: number
  dust: number
  mark: { x: number; y: number }
  shift: number
  tape: Tape | null
  postit: Postit | null
  mapSticker: MapSticker | null
}

const DAY_MS = 86400000
const clamp01 = (v: number) => Math.min(1, Math.max(0, v))
const MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC']
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'

const KINDS: [keyof FolderStats, string][] = [
  ['noteCount', 'FIELD NOTES'], ['mediaCount', 'EXHIBITS'], ['pinMapCount', 'CHARTS'], ['pollCount', 'BALLOTS'],
  ['todoCount', 'CHECKLISTS'], ['linkCount', 'CROSS-REFS'], ['eventCount', 'NOTICES'], ['signupCount', 'ROTAS'], ['documentCount', 'PAPERS'],
]

/** The largest category above 0; a tie keeps the earlier one. */
export function dominantKind(stats: FolderStats): string {
  let best = 'SUNDRIES'
  let most = 0
  for (const [key, word] of KINDS) {
    const n = Number(stats[key]) || 0
    if (n > most) { most = n; best = word }
  }
  return best
}

export function tapeText(a: number, stats: FolderStats): string {
  const kind = dominantKind(stats)
  const candidates = [
    `${stats.objectCount} ${kind}`,
    `${kind} · ${stats.objectCount}`,
    `REF ${10 + (a % 89)}-${ALPHABET[(a >>> 8) % 26]}`,
  ]
  if (stats.connectionCount >= 4) candidates.push(`${stats.connectionCount} THREADS`)
  return candidates[Math.floor(unitHash(a, 3) * candidates.length)]!
}

export function nextEventNote(a: number, stats: FolderStats, now: number, pattern: CabinetPattern): Postit | null {
  const band = pattern.postit
  if (!band) return null
  const today = new Date(now)
  let best: { day: Date; event: FolderStats['events'][number] } | null = null
  for (const event of stats.events ?? []) {
    const day = nextOccurrence(event, today)
    if (day && (!best || day.getTime() < best.day.getTime())) best = { day, event }
  }
  if (!best) return null
  const u = (k: number) => unitHash(a, k)
  return {
    text: `${MONTHS[best.day.getMonth()]} ${best.day.getDate()}`,
    side: pattern.sides === 'right' ? 'right' : u(4) < 0.5 ? 'left' : 'right',
    inset: band.insetMin + u(5) * band.insetSpan,
    top: band.topMin + u(6) * band.topSpan,
    tilt: -7 + u(7) * 13,
    repeating: repeatOf(best.event.repeat) !== 'none',
    eventType: best.event.eventType,
    ink: eventInks[best.event.eventType],
  }
}

export interface DecorInput { id: string; createdAt: number; stats?: FolderStats | null; now: number; pattern: CabinetPattern }

export function drawerDecor({ id, createdAt, stats, now, pattern }: DecorInput): DrawerDecor {
  if (!pattern.tape || !pattern.postit || !pattern.mapSeal) {
    return { wear: 0, dust: 1, mark: { x: 50, y: 50 }, shift: 0, tape: null, postit: null, mapSticker: null }
  }
  const a = fnv1aHash(id)
  const u = (k: number) => unitHash(a, k)
  const mark = { x: 20 + u(11) * 60, y: 30 + u(12) * 40 }
  const shift = u(13) * 2 - 1
  if (!stats) return { wear: 0, dust: 0, mark, shift, tape: null, postit: null, mapSticker: null }
  const idleDays = Math.max(0, now - Math.max(stats.lastUpdatedAt, createdAt)) / DAY_MS
  const tape = stats.objectCount >= 3
    ? { text: tapeText(a, stats), right: pattern.tape.rightMin + u(1) * pattern.tape.rightSpan, tilt: -3 + u(2) * 4.5 }
    : null
  const seal = pattern.mapSeal
  const mapSticker = stats.pinMapCount > 0
    ? {
        side: pattern.sides === 'right' ? 'right' as const : u(4) >= 0.5 ? 'left' as const : 'right' as const,
        inset: seal.insetMin + u(8) * seal.insetSpan, top: seal.topMin + u(9) * seal.topSpan, tilt: -14 + u(10) * 28,
      }
    : null
  return {
    wear: clamp01(stats.objectCount / 16),
    dust: clamp01((idleDays - 14) / 106),
    mark, shift, tape, postit: nextEventNote(a, stats, now, pattern), mapSticker,
  }
}

/** The late wear layer of a steel front: none up to 0.6, full from 1. */
export const lateWear = (wear: number) => clamp01(2.5 * (wear - 0.6))
