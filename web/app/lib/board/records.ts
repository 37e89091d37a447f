import { asNumber, asText, isPlainObject, patchEntries, readEntries, seedEntries, type Entry } from './coerce'
import { flatKinds, isKind, MEDIA_KINDS, recordKinds, THREAD_STYLES, type FieldDef, type RecordKind } from './kinds'
import { fnv1aHash } from '../hashes'

export interface Vote { clientId: string; selectedOptions: number[] }

export interface BoardRecord {
  id: string
  type: RecordKind
  x: number; y: number; width: number; height: number
  content: string
  rotation: number; scaleX: number; scaleY: number
  zIndex: number
  createdAt: Date; updatedAt: Date
  [field: string]: unknown
}

export interface Thread {
  id: string
  sourceObjectId: string; sourcePinId: string; targetObjectId: string; targetPinId: string
  style: (typeof THREAD_STYLES)[number]
  createdAt: Date; updatedAt: Date
}

/** Anything with map-like reads: a Y.Map or a plain Map in tests and tools. */
export interface MapLike {
  get(key: string): unknown
  entries(): IterableIterator<[string, unknown]>
}

export const GEOMETRY_KEYS = ['x', 'y', 'width', 'height', 'content', 'rotation', 'scaleX', 'scaleY', 'zIndex'] as const

function selection(value: unknown, optionCount: number): number[] {
  if (!Array.isArray(value)) return []
  const out: number[] = []
  for (const v of value) {
    if (Number.isInteger(v) && v >= 0 && v < optionCount && !out.includes(v)) out.push(v)
  }
  return out
}

/** The older "votes" key overlaid by "vote:" keys, less every withdrawn voter. */
export function readVotes(map: MapLike, optionCount: number): Vote[] {
  const votes = new Map<string, Vote>()
  const legacy = map.get('votes')
  const members = Array.isArray(legacy) ? legacy : isPlainObject(legacy) ? Object.values(legacy) : []
  for (const m of members) {
    if (!isPlainObject(m) || typeof m.clientId !== 'string' || m.clientId === '') continue
    const selected = selection(m.selectedOptions, optionCount)
    if (selected.length > 0) votes.set(m.clientId, { clientId: m.clientId, selectedOptions: selected })
  }
  for (const [key, value] of map.entries()) {
    if (!key.startsWith('vote:') || key.length === 5) continue
    const voter = key.slice(5)
    const selected = isPlainObject(value) ? selection(value.selectedOptions, optionCount) : []
    if (selected.length === 0) votes.delete(voter)
    else votes.set(voter, { clientId: voter, selectedOptions: selected })
  }
  return [...votes.values()]
}

function readField(field: FieldDef, map: MapLike, out: Record<string, unknown>): void {
  const raw = (k: string) => map.get(k)
  switch (field.type) {
    case 'plain': out[field.key] = field.read(map.get(field.key), raw); break
    case 'optional': { const v = field.read(map.get(field.key)); if (v !== undefined) out[field.key] = v; break }
    case 'media': out[field.key] = asText(map.get(field.key)) ?? asText(map.get('content')) ?? ''; break
    case 'entries': out[field.key] = readEntries(map.entries(), field.prefix, field.readEntry); break
    case 'votes': out[field.key] = readVotes(map, (out.options as string[] | undefined)?.length ?? 0); break
  }
}

const timeOf = (v: unknown, now: number) => new Date(asNumber(v) ?? now)

/** Never refuses: every stored map yields a typed record. */
export function readRecord(id: string, map: MapLike, now = Date.now()): BoardRecord {
  const type = isKind(map.get('type')) ? (map.get('type') as RecordKind) : 'text'
  const row = recordKinds[type]
  const num = (k: string, d: number) => asNumber(map.get(k)) ?? d
  const record: BoardRecord = {
    id, type,
    x: num('x', 0), y: num('y', 0),
    width: row.fixedSize ? row.box.width : num('width', row.box.width),
    height: row.fixedSize ? row.box.height : num('height', row.box.height),
    content: asText(map.get('content')) ?? '',
    rotation: num('rotation', 0), scaleX: num('scaleX', 1), scaleY: num('scaleY', 1),
    zIndex: num('zIndex', 0),
    createdAt: timeOf(map.get('createdAt'), now), updatedAt: timeOf(map.get('updatedAt'), now),
  }
  for (const field of row.fields) readField(field, map, record)
  if (MEDIA_KINDS.includes(type) && record.content === '') record.content = record.filePath as string
  if (type === 'signup') {
    const slots = new Set((record.slots as Entry[]).map((s) => s.id))
    record.claims = (record.claims as Entry[]).filter((c) => slots.has(c.slotId as string))
  }
  return record
}

export function readThread(id: string, map: MapLike, now = Date.now()): Thread {
  const t = (k: string) => asText(map.get(k)) ?? ''
  const style = map.get('style')
  return {
    id,
    sourceObjectId: t('sourceObjectId'), sourcePinId: t('sourcePinId'),
    targetObjectId: t('targetObjectId'), targetPinId: t('targetPinId'),
    style: (THREAD_STYLES as readonly unknown[]).includes(style) ? (style as Thread['style']) : 'red',
    createdAt: timeOf(map.get('createdAt'), now), updatedAt: timeOf(map.get('updatedAt'), now),
  }
}

export interface RecordInput {
  type: RecordKind
  id?: string
  x?: number; y?: number; width?: number; height?: number
  content?: string
  rotation?: number; scaleX?: number; scaleY?: number
  zIndex?: number
  createdAt?: number | Date; updatedAt?: number | Date
  [field: string]: unknown
}

const ms = (v: number | Date | undefined, now: number) => (v instanceof Date ? v.getTime() : v ?? now)

/** The keys of a new record, in the order they are written. */
export function seedRecord(input: RecordInput, zOrderLength: number, now: number): [string, unknown][] {
  const row = recordKinds[input.type]
  const out: [string, unknown][] = [
    ['type', input.type], ['x', input.x ?? 0], ['y', input.y ?? 0],
    ['width', input.width ?? row.box.width], ['height', input.height ?? row.box.height],
    ['content', input.content ?? ''], ['rotation', input.rotation ?? 0],
    ['scaleX', input.scaleX ?? 1], ['scaleY', input.scaleY ?? 1],
    ['zIndex', input.zIndex ?? zOrderLength],
    ['createdAt', ms(input.createdAt, now)], ['updatedAt', ms(input.updatedAt, now)],
  ]
  for (const field of row.fields) {
    const given = input[field.key]
    switch (field.type) {
      case 'plain': out.push([field.key, given !== undefined ? given : field.default]); break
      case 'optional': if (given !== undefined) out.push([field.key, given]); break
      case 'media': out.push([field.key, asText(given) ?? input.content ?? '']); break
      case 'entries': out.push(...seedEntries(field.prefix, (given as Entry[] | undefined) ?? [])); break
      case 'votes': out.push(['votes', isPlainObject(given) ? given : {}]); break
    }
  }
  return out
}

function voteWrites(current: Vote[], next: Vote[]): [string, unknown][] {
  const writes: [string, unknown][] = []
  const before = new Map(current.map((v) => [v.clientId, v.selectedOptions]))
  const kept = new Set<string>()
  for (const vote of next) {
    if (!vote?.clientId) continue
    const sel = [...(vote.selectedOptions ?? [])]
    if (sel.length === 0) continue
    kept.add(vote.clientId)
    const old = before.get(vote.clientId)
    if (old && old.length === sel.length && old.every((v, i) => v === sel[i])) continue
    writes.push([`vote:${vote.clientId}`, { clientId: vote.clientId, selectedOptions: sel }])
  }
  for (const voter of before.keys()) if (!kept.has(voter)) writes.push([`vote:${voter}`, null])
  return writes
}

/** The writes a partial record makes against the record as it reads now; empty when nothing changes. */
export function planRecordPatch(current: BoardRecord, patch: Record<string, unknown>, now = Date.now()): [string, unknown][] {
  const row = recordKinds[current.type]
  const fields = new Map(row.fields.map((f) => [f.key, f]))
  const writes: [string, unknown][] = []
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) continue
    if ((GEOMETRY_KEYS as readonly string[]).includes(key)) {
      if (value !== current[key]) writes.push([key, value])
      continue
    }
    const field = fields.get(key)
    if (!field || row.readOnly.includes(key)) continue
    if (row.guard && !row.guard(key, current)) continue
    if (field.type === 'entries') writes.push(...patchEntries(field.prefix, current[key] as Entry[], value as Entry[]))
    else if (field.type === 'votes') writes.push(...voteWrites(current.votes as Vote[], value as Vote[]))
    else if (value !== current[key]) writes.push([key, value])
  }
  if (writes.length > 0) writes.push(['updatedAt', now])
  return writes
}

/** Drawing order, bottom first: zOrder (last occurrence counts), then the rest, flat kinds beneath all. */
export function orderedObjects(records: BoardRecord[], zOrder: readonly string[]): BoardRecord[] {
  let ordered: BoardRecord[]
  if (zOrder.length === 0) {
    ordered = records.map((r, i) => [r, i] as const).sort((a, b) => a[0].zIndex - b[0].zIndex || a[1] - b[1]).map(([r]) => r)
  } else {
    const byId = new Map(records.map((r) => [r.id, r]))
    const ids = dedupeZOrder(zOrder)
    const seen = new Set<string>()
    ordered = []
    for (const id of ids) { const r = byId.get(id); if (r) { ordered.push(r); seen.add(id) } }
    for (const r of records) if (!seen.has(r.id)) ordered.push(r)
  }
  const flat = (r: BoardRecord) => flatKinds.includes(r.type)
  return [...ordered.filter(flat), ...ordered.filter((r) => !flat(r))]
}

/** Each id once, at its last occurrence. */
export function dedupeZOrder(zOrder: readonly string[]): string[] {
  const last = new Map<string, number>()
  zOrder.forEach((id, i) => last.set(id, i))
  return zOrder.filter((id, i) => last.get(id) === i)
}

/** The same id always gets the same tilt, within ±1.5°. */
export function rotationJitter(id: string): number {
  const h = fnv1aHash(id)
  return Math.round((((h % 1000) / 999) * 2 - 1) * 1.5 * 100) / 100
}
