// The index document's cards as plain values, and the writes that change them. Every device writes the same
// layout: a root map `cards` of card maps, contact lines as plain "line:"+id entries, null once removed.
import { asNumber, asText, isPlainObject, patchEntries, readEntries, shallowEqual } from '../board/coerce'
import { CONTACT_LINE_KINDS } from '../board/kinds'
import { contactKindOf } from '../eventDates'
import type { MapLike } from '../board/records'
import { MEDIA_KINDS } from '../mediaPaths'

export type LineKind = (typeof CONTACT_LINE_KINDS)[number]['value']
export const lineKinds: readonly LineKind[] = CONTACT_LINE_KINDS.map((k) => k.value)
export const lineKindLabels = Object.fromEntries(CONTACT_LINE_KINDS.map((k) => [k.value, k.label])) as Record<LineKind, string>

// A type, not an interface, so that a line is a sub-entry of the shared codecs as it stands.
export type ContactLine = { id: string; kind: LineKind; value: string; createdAt: number }

export interface Card {
  id: string
  name: string; role: string; org: string; dept: string; note: string; photoPath: string
  lines: Record<string, ContactLine>
  createdAt: number; updatedAt: number
}

export const CARD_TEXT_FIELDS = ['name', 'role', 'org', 'dept', 'note'] as const
export type CardTextField = (typeof CARD_TEXT_FIELDS)[number]

export const NAME_LIMIT = 60
export const FIELD_LIMIT = 120
export const LINE_PREFIX = 'line:'

export const emptyCard: Readonly<Card> = Object.freeze({
  id: '', name: '', role: '', org: '', dept: '', note: '', photoPath: '', lines: Object.freeze({}) as Record<string, ContactLine>,
  createdAt: 0, updatedAt: 0,
})

/** A copy of a card whose lines can be changed without touching the original. */
export const copyCard = (card: Readonly<Card>): Card => ({ ...card, lines: { ...card.lines } })

/** The first `limit` UTF-16 units, never ending on the first half of a surrogate pair. */
export function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text
  const cut = text.slice(0, limit)
  const last = cut.charCodeAt(cut.length - 1)
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut
}

export const cleanCardName = (text: string) => cutUnits(text.trim(), NAME_LIMIT)
export const cleanCardField = (text: string) => cutUnits(text.trim(), FIELD_LIMIT)

export function readContactLine(id: string, value: unknown): ContactLine | null {
  if (!isPlainObject(value) || typeof value.value !== 'string') return null
  return { id, kind: contactKindOf(value.kind), value: value.value, createdAt: asNumber(value.createdAt) ?? 0 }
}

/** A card as the views see it; times a card lacks read as the moment of reading. */
export function readCard(id: string, map: MapLike, now = Date.now()): Card {
  const str = (key: string) => asText(map.get(key)) ?? ''
  const lines: Record<string, ContactLine> = {}
  for (const line of readEntries(map.entries(), LINE_PREFIX, (v, lineId) => readContactLine(lineId, v))) {
    lines[line.id] = line
  }
  return {
    id, name: str('name'), role: str('role'), org: str('org'), dept: str('dept'), note: str('note'), photoPath: str('photoPath'),
    lines, createdAt: asNumber(map.get('createdAt')) ?? now, updatedAt: asNumber(map.get('updatedAt')) ?? now,
  }
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' })

export function compareCards(a: Card, b: Card): number {
  return collator.compare(a.name, b.name) || a.createdAt - b.createdAt
}

export function orderedLines(card: Pick<Card, 'lines'>): ContactLine[] {
  return Object.values(card.lines).sort((a, b) => a.createdAt - b.createdAt || a.id.localeCompare(b.id))
}

export function changedFields<T extends object>(base: T, edited: T): Partial<T> {
  const out: Partial<T> = {}
  for (const key of Object.keys(edited) as (keyof T)[]) if (edited[key] !== base[key]) out[key] = edited[key]
  return out
}

const blank = (line: ContactLine | undefined) => !line || line.value.trim() === ''

/**
 * The patch an editor saves: the fields the user changed since opening it, and lines merged so that what other
 * devices added, filled in or left alone meanwhile survives.
 */
export function mergeCardEdit(current: Card, edited: Card, base: Card): Partial<Card> {
  const lines: Record<string, ContactLine> = {}
  for (const [id, line] of Object.entries(current.lines)) {
    const before = base.lines[id]
    if (!before || id in edited.lines || (blank(before) && !blank(line))) lines[id] = line
  }
  for (const [id, line] of Object.entries(edited.lines)) {
    const before = base.lines[id]
    if (before && shallowEqual(before, line)) continue
    lines[id] = line
  }
  return { ...changedFields(base, edited), lines }
}

export type CardFields = Partial<Pick<Card, 'role' | 'org' | 'dept' | 'note' | 'photoPath' | 'lines' | 'createdAt' | 'updatedAt'>>
export type CardPatch = Partial<Pick<Card, CardTextField | 'photoPath'>> & { lines?: Record<string, ContactLine | null> }

const storedLine = (id: string, line: ContactLine): ContactLine => ({ ...line, id })

/** The entries of a new card map. */
export function newCardEntry(name: string, fields: CardFields, now: number): [string, unknown][] {
  const entries: [string, unknown][] = [['name', cleanCardName(name)]]
  for (const key of ['role', 'org', 'dept', 'note'] as const) entries.push([key, cleanCardField(fields[key] ?? '')])
  entries.push(['photoPath', fields.photoPath ?? ''], ['createdAt', fields.createdAt ?? now], ['updatedAt', fields.updatedAt ?? now])
  for (const [id, line] of Object.entries(fields.lines ?? {})) entries.push([LINE_PREFIX + id, storedLine(id, line)])
  return entries
}

/** The writes of one update: the given fields cleaned, lines that differ, lines left out set to null, the time. */
export function cardPatchEntries(card: Card, patch: CardPatch, now: number): [string, unknown][] {
  const writes: [string, unknown][] = []
  if (patch.name !== undefined) writes.push(['name', cleanCardName(String(patch.name))])
  for (const key of ['role', 'org', 'dept', 'note'] as const) {
    if (patch[key] !== undefined) writes.push([key, cleanCardField(String(patch[key]))])
  }
  if (patch.photoPath !== undefined) writes.push(['photoPath', String(patch.photoPath)])
  if (patch.lines !== undefined) {
    const next = Object.entries(patch.lines).filter((e): e is [string, ContactLine] => e[1] != null).map(([id, l]) => storedLine(id, l))
    writes.push(...patchEntries(LINE_PREFIX, Object.values(card.lines), next))
  }
  writes.push(['updatedAt', now])
  return writes
}

/** The first card, in the given order, whose name equals the text ignoring case. */
export function findByName(cards: Iterable<Card>, text: string): Card | null {
  const wanted = text.trim().toLowerCase()
  if (wanted === '') return null
  for (const card of cards) if (card.name.toLowerCase() === wanted) return card
  return null
}

const MEDIA_ID = /^[0-9a-z]{1,64}$/

/** Only a photograph stored in the host's index media is ever shown; anything else a peer wrote is not. */
export function isIndexPhotoPath(path: string): boolean {
  const parts = path.split('/')
  return parts.length === 5 && parts[0] === '' && parts[1] === 'media' && parts[2] === 'index'
    && (MEDIA_KINDS as readonly string[]).includes(parts[3]!) && MEDIA_ID.test(parts[4]!)
}
