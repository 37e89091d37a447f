// Field coercions and sub-entry codecs shared by the board and the index documents.

export const asText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined)
export const asNumber = (v: unknown): number | undefined => (typeof v === 'number' && !Number.isNaN(v) ? v : undefined)
export const asFlag = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined)
export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v)

export interface Entry { id: string; [key: string]: unknown }

export type EntryReader<T extends Entry> = (value: unknown, id: string) => T | null

/** Collects prefix+id keys; the rule refuses what it cannot read (null included). */
export function readEntries<T extends Entry>(
  keys: Iterable<[string, unknown]>, prefix: string, read: EntryReader<T>,
): T[] {
  const out: T[] = []
  for (const [key, value] of keys) {
    if (!key.startsWith(prefix) || key.length === prefix.length) continue
    const entry = read(value, key.slice(prefix.length))
    if (entry) out.push(entry)
  }
  return out
}

export function seedEntries(prefix: string, entries: Entry[]): [string, Entry][] {
  return entries.filter((e) => e && e.id).map((e) => [prefix + e.id, { ...e, id: e.id }])
}

export function shallowEqual(a: Record<string, unknown> | null | undefined, b: Record<string, unknown> | null | undefined): boolean {
  if (!a || !b) return a === b
  const keys = new Set([...Object.keys(a), ...Object.keys(b)])
  for (const k of keys) if (a[k] !== b[k]) return false
  return true
}

/** Writes only the entries that changed; removed ones become null and keep their key. */
export function patchEntries(prefix: string, current: Entry[], next: Entry[]): [string, Entry | null][] {
  const writes: [string, Entry | null][] = []
  const byId = new Map(current.map((e) => [e.id, e]))
  const kept = new Set<string>()
  for (const entry of next) {
    if (!entry || !entry.id) continue
    kept.add(entry.id)
    const value = { ...entry, id: entry.id }
    if (!shallowEqual(byId.get(entry.id), value)) writes.push([prefix + entry.id, value])
  }
  for (const id of byId.keys()) if (!kept.has(id)) writes.push([prefix + id, null])
  return writes
}
