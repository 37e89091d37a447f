import { asFlag, asNumber, asText, isPlainObject, type Entry, type EntryReader } from './coerce'
import { eventTypeOf, isDayText, isTimeText, repeatOf } from '../eventDates'

export const KIND_NAMES = [
  'text', 'label', 'image', 'video', 'folder', 'pinMap', 'document', 'poll', 'todo', 'signup', 'event', 'folderLink', 'contactCard',
] as const
export type RecordKind = (typeof KIND_NAMES)[number]

export const HAND_STACK = "'Caveat', 'Feltpen', 'Linotype Feltpen', 'Segoe Print', 'Bradley Hand', Chilanka, TSCu_Comic, casual, cursive"
export const TYPEWRITER_STACK = "'Courier Prime', 'Prestige 12 Pitch', 'Nimbus Mono PS', 'Courier New', monospace"
const withoutFirst = (stack: string) => stack.slice(stack.indexOf(',') + 1).trim()
export const OLDER_STACKS = ['Inter, system-ui, sans-serif', withoutFirst(HAND_STACK), withoutFirst(TYPEWRITER_STACK)]

export const DEFAULT_FILE_COLOR = '#c8d4c0'
export const INK = '#1f2937'

export const THREAD_STYLES = ['red', 'twine', 'chalk', 'dashed'] as const
export const PIN_COLORS = [
  { label: 'Sage', value: '#c5d4be' }, { label: 'Blush', value: '#dcc4c4' },
  { label: 'Cream', value: '#ddd8c8' }, { label: 'Periwinkle', value: '#c4ccd8' },
] as const
/** The swatches of a case file: the same four colours as the pins. */
export const CASE_FILE_COLORS = PIN_COLORS
export const EVENT_TYPES = [
  { value: 'gathering', label: 'Gathering' }, { value: 'workshop', label: 'Workshop' },
  { value: 'meeting', label: 'Meeting' }, { value: 'deadline', label: 'Deadline' },
] as const
export const REPEATS = [
  { value: 'none', label: 'Once' }, { value: 'weekly', label: 'Every week' },
  { value: 'monthly', label: 'Every month' }, { value: 'yearly', label: 'Every year' },
] as const
export const CONTACT_LINE_KINDS = [
  { value: 'phone', label: 'Phone' }, { value: 'signal', label: 'Signal' }, { value: 'email', label: 'Email' },
  { value: 'address', label: 'Address' }, { value: 'handle', label: 'Handle' }, { value: 'other', label: 'Other' },
] as const

type Raw = (key: string) => unknown

/** How one field is stored and read. */
export type FieldDef =
  | { key: string; type: 'plain'; default: unknown; read: (v: unknown, raw: Raw) => unknown }
  | { key: string; type: 'optional'; read: (v: unknown) => unknown }
  | { key: string; type: 'media' }
  | { key: string; type: 'entries'; prefix: string; readEntry: EntryReader<Entry> }
  | { key: string; type: 'votes' }

const plain = (key: string, def: unknown, read: (v: unknown, raw: Raw) => unknown): FieldDef => ({ key, type: 'plain', default: def, read })
const num = (key: string, def: number) => plain(key, def, (v) => asNumber(v) ?? def)
const text = (key: string, def = '') => plain(key, def, (v) => asText(v) ?? def)
const flag = (key: string, def: boolean) => plain(key, def, (v) => asFlag(v) ?? def)
const oneOf = (key: string, values: readonly string[], def: string) =>
  plain(key, def, (v) => (typeof v === 'string' && values.includes(v) ? v : def))
const optionalText = (key: string): FieldDef => ({ key, type: 'optional', read: (v) => asText(v) })
const font = (def: string) => plain('fontFamily', def, (v) => {
  const s = asText(v)
  return s === undefined || OLDER_STACKS.includes(s) ? def : s
})

const inUnit = (v: unknown) => typeof v === 'number' && v >= 0 && v <= 1

export const readPin: EntryReader<Entry> = (v, id) => {
  if (!isPlainObject(v) || !inUnit(v.x) || !inUnit(v.y)) return null
  return { id, x: v.x, y: v.y, color: asText(v.color) ?? DEFAULT_FILE_COLOR, createdAt: asNumber(v.createdAt) ?? 0 }
}
export const readItem: EntryReader<Entry> = (v, id) => {
  if (!isPlainObject(v) || typeof v.text !== 'string') return null
  const item: Entry = { id, text: v.text, done: v.done === true, createdAt: asNumber(v.createdAt) ?? 0 }
  if (typeof v.checkedBy === 'string' && v.checkedBy !== '') item.checkedBy = v.checkedBy
  return item
}
export const readSlot: EntryReader<Entry> = (v, id) => {
  if (!isPlainObject(v) || typeof v.label !== 'string') return null
  const places = typeof v.places === 'number' && Number.isFinite(v.places) ? Math.min(24, Math.max(1, Math.round(v.places))) : 1
  return { id, label: v.label, when: asText(v.when) ?? '', places, createdAt: asNumber(v.createdAt) ?? 0 }
}
export const readClaim: EntryReader<Entry> = (v, id) => {
  if (!isPlainObject(v) || typeof v.slotId !== 'string' || v.slotId === '') return null
  if (typeof v.name !== 'string' || v.name.trim() === '') return null
  const claim: Entry = { id, slotId: v.slotId, name: v.name.trim(), at: asNumber(v.at) ?? 0, by: asText(v.by) ?? '' }
  if (typeof v.contactId === 'string' && v.contactId !== '') claim.contactId = v.contactId
  return claim
}

const entries = (key: string, prefix: string, readEntry: EntryReader<Entry>): FieldDef => ({ key, type: 'entries', prefix, readEntry })
const media = (): FieldDef[] => [{ key: 'filePath', type: 'media' }, num('originalWidth', 0), num('originalHeight', 0), num('aspectRatio', 0)]
const caseFile = () => [text('folderId'), text('name'), text('color', DEFAULT_FILE_COLOR)]

export interface KindRow {
  kind: RecordKind
  label: string
  icon: string
  box: { width: number; height: number }
  fixedSize: boolean
  flat: boolean
  rigid: boolean
  placeable: boolean
  picker: 'none' | 'image' | 'video' | 'document' | 'folder' | 'contact'
  tally: [string, string] | null
  tip: string
  pins: readonly ('left' | 'right')[]
  fields: FieldDef[]
  readOnly: string[]
  /** Refuses a field change, given the record as it stands. */
  guard?: (key: string, current: Record<string, unknown>) => boolean
}

type RowInput = Omit<KindRow, 'icon' | 'tip' | 'pins' | 'readOnly'> & Partial<Pick<KindRow, 'icon' | 'tip' | 'readOnly'>>
const row = (r: RowInput): KindRow => ({
  icon: r.kind, tip: `Add ${r.label}`, pins: ['left', 'right'], readOnly: [], ...r,
})

const box = (width: number, height: number) => ({ width, height })

export const recordKinds: Record<RecordKind, KindRow> = {
  text: row({ kind: 'text', label: 'text note', icon: 'note', box: box(200, 150), fixedSize: false, flat: false, rigid: false, placeable: true, picker: 'none', tally: ['note', 'notes'],
    fields: [plain('fontSize', 19, (v) => { const n = asNumber(v); return n === undefined || n === 14 ? 19 : n }), font(HAND_STACK), text('textColor', INK),
      oneOf('frameStyle', ['sticky', 'card', 'evidence', 'polaroid'], 'sticky'), flag('autoResize', true), optionalText('heading')] }),
  label: row({ kind: 'label', label: 'label', box: box(320, 80), fixedSize: false, flat: false, rigid: false, placeable: true, picker: 'none', tally: ['label', 'labels'],
    fields: [num('fontSize', 26), font(TYPEWRITER_STACK), text('textColor', INK)] }),
  image: row({ kind: 'image', label: 'image', box: box(300, 200), fixedSize: false, flat: false, rigid: false, placeable: true, picker: 'image', tally: ['photo', 'photos'],
    fields: [...media(), oneOf('frameStyle', ['none', 'polaroid', 'evidence'], 'polaroid'), optionalText('caption')] }),
  video: row({ kind: 'video', label: 'video', box: box(400, 225), fixedSize: false, flat: false, rigid: true, placeable: true, picker: 'video', tally: ['clip', 'clips'],
    fields: [...media(), num('duration', 0), optionalText('thumbnailPath'), flag('isPlaying', false), num('currentTime', 0), num('volume', 1),
      oneOf('frameStyle', ['screen', 'evidence'], 'screen'), optionalText('caption')] }),
  folder: row({ kind: 'folder', label: 'folder', box: box(280, 190), fixedSize: false, flat: false, rigid: true, placeable: false, picker: 'none', tally: null,
    fields: caseFile() }),
  pinMap: row({ kind: 'pinMap', label: 'pin map', box: box(768, 576), fixedSize: false, flat: true, rigid: true, placeable: true, picker: 'image', tally: ['map', 'maps'],
    fields: [...media(), text('heading'), entries('pins', 'pin:', readPin)] }),
  document: row({ kind: 'document', label: 'document', box: box(224, 164), fixedSize: true, flat: false, rigid: false, placeable: true, picker: 'document', tally: ['document', 'documents'],
    fields: [{ key: 'filePath', type: 'media' }, text('fileName'), text('mime'), plain('size', 0, (v) => Math.max(0, asNumber(v) ?? 0)), text('heading')],
    readOnly: ['filePath', 'fileName', 'mime', 'size'] }),
  poll: row({ kind: 'poll', label: 'poll', box: box(260, 200), fixedSize: false, flat: false, rigid: false, placeable: true, picker: 'none', tally: ['poll', 'polls'],
    fields: [text('heading', 'New Poll'), plain('options', [], (v) => (Array.isArray(v) ? v.filter((o): o is string => typeof o === 'string') : [])),
      oneOf('mode', ['single', 'multi'], 'single'), { key: 'votes', type: 'votes' }],
    guard: (key, current) => !((key === 'options' || key === 'mode') && (current.votes as unknown[]).length > 0) }),
  todo: row({ kind: 'todo', label: 'to-do list', box: box(260, 220), fixedSize: false, flat: false, rigid: false, placeable: true, picker: 'none', tally: ['list', 'lists'],
    fields: [text('heading', 'To-Do'), entries('items', 'item:', readItem)] }),
  signup: row({ kind: 'signup', label: 'sign-up sheet', box: box(320, 152), fixedSize: false, flat: false, rigid: true, placeable: true, picker: 'none', tally: ['sign-up sheet', 'sign-up sheets'],
    fields: [text('heading'), entries('slots', 'slot:', readSlot), entries('claims', 'claim:', readClaim)] }),
  event: row({ kind: 'event', label: 'event', box: box(300, 280), fixedSize: false, flat: false, rigid: false, placeable: true, picker: 'none', tally: ['notice', 'notices'],
    fields: [text('heading'), plain('eventType', 'gathering', (v) => eventTypeOf(v)), plain('date', '', (v) => (isDayText(v) ? v : '')),
      plain('time', '', (v) => (isTimeText(v) ? v : '')), plain('repeat', 'none', (v) => repeatOf(v))] }),
  folderLink: row({ kind: 'folderLink', label: 'link card', box: box(240, 160), fixedSize: false, flat: false, rigid: true, placeable: true, picker: 'folder', tally: ['linked file', 'linked files'],
    tip: 'Link another board', fields: caseFile() }),
  contactCard: row({ kind: 'contactCard', label: 'contact card', box: box(150, 176), fixedSize: true, flat: false, rigid: true, placeable: true, picker: 'contact', tally: ['person', 'people'],
    tip: 'Place a contact card', fields: [text('contactId'), text('name'), text('role'), text('photoPath')] }),
}

export const kindList = KIND_NAMES.map((k) => recordKinds[k])
export const flatKinds = kindList.filter((r) => r.flat).map((r) => r.kind)
export const rigidKinds = kindList.filter((r) => r.rigid).map((r) => r.kind)
export const placeableKinds = kindList.filter((r) => r.placeable).map((r) => r.kind)
export const MEDIA_KINDS: RecordKind[] = ['image', 'video', 'pinMap', 'document']

export function isKind(value: unknown): value is RecordKind {
  return typeof value === 'string' && (KIND_NAMES as readonly string[]).includes(value)
}

/** "3 notes · 1 map": the tally line of a board's own case-file card. */
export function tallyText(counts: Partial<Record<RecordKind, number>>): string {
  return kindList
    .filter((r) => r.tally && (counts[r.kind] ?? 0) > 0)
    .map((r) => { const n = counts[r.kind]!; return `${n} ${n === 1 ? r.tally![0] : r.tally![1]}` })
    .join(' · ')
}
