// A sign-up sheet: who is seated on each slot, and how a posted form merges into the sheet as it stands now,
// so that what other people changed meanwhile survives.
import type { Entry } from '../board/coerce'

export interface Slot extends Entry { label: string; when: string; places: number; createdAt: number }
export interface Claim extends Entry { slotId: string; name: string; at: number; by: string; contactId?: string }

export const SIGNUP_HEADING = 'Sign-up sheet'
export const JOB_MAX = 40
export const WHEN_MAX = 24
export const NAME_MAX = 40
export const PLACES_MIN = 1
export const PLACES_MAX = 24

const byTimeThenId = <T extends { id: string }>(time: (e: T) => number) => (a: T, b: T) =>
  time(a) - time(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)

export interface SlotLine { slot: Slot; seated: Claim[]; reserves: Claim[]; open: number }

/** The earliest claims of a slot are seated, the rest wait as reserves; the same on every device. */
export function slotLayout(slots: readonly Slot[], claims: readonly Claim[]): SlotLine[] {
  const ordered = [...claims].sort(byTimeThenId((c) => c.at))
  return [...slots].sort(byTimeThenId((s) => s.createdAt)).map((slot) => {
    const mine = ordered.filter((c) => c.slotId === slot.id)
    const seated = mine.slice(0, slot.places)
    return { slot, seated, reserves: mine.slice(slot.places), open: slot.places - seated.length }
  })
}

/** The open lines a slot shows. A slot that fills while this device has its name input open keeps that line:
 *  the name, once signed, waits as a reserve, and what was typed stays where it was. */
export function openLinesShown(line: SlotLine, signingHere: boolean): number {
  return Math.max(line.open, signingHere ? 1 : 0)
}

export function sheetTally(lines: readonly SlotLine[]): { taken: number; places: number } {
  return lines.reduce((t, l) => ({ taken: t.taken + l.seated.length, places: t.places + l.slot.places }), { taken: 0, places: 0 })
}

export const sheetFoot = (t: { taken: number; places: number }) => `${t.taken} of ${t.places} place${t.places === 1 ? '' : 's'} taken`

const fold = (name: string, locale?: string) => name.trim().toLocaleLowerCase(locale)

/** Whether a name is already on the slot, seated or waiting; compared trimmed and without case. */
export function nameOnSlot(line: SlotLine, name: string, locale?: string): boolean {
  const n = fold(name, locale)
  return n !== '' && [...line.seated, ...line.reserves].some((c) => fold(c.name, locale) === n)
}

export function clampPlaces(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) ? Math.min(PLACES_MAX, Math.max(PLACES_MIN, Math.round(n))) : PLACES_MIN
}

export interface FormRow { key: string; slotId: string | null; label: string; when: string; places: number | string; struck: boolean }
export interface SheetForm { heading: string; rows: FormRow[] }

/** The form's values from the sheet, in slot order; the caller keeps a second copy as the base. */
export function formFromSheet(heading: string, slots: readonly Slot[]): SheetForm {
  const rows = [...slots].sort(byTimeThenId((s) => s.createdAt))
    .map((s) => ({ key: s.id, slotId: s.id, label: s.label, when: s.when, places: s.places, struck: false }))
  return { heading, rows }
}

export const cloneForm = (form: SheetForm): SheetForm => ({ heading: form.heading, rows: form.rows.map((r) => ({ ...r })) })

export const newRow = (key: string): FormRow => ({ key, slotId: null, label: '', when: '', places: 1, struck: false })

export function canPost(form: SheetForm): boolean {
  return form.rows.some((r) => !r.struck && (r.slotId !== null || r.label.trim() !== ''))
}

export interface SheetPost { heading: string; slots: Slot[]; claims?: Claim[] }

/**
 * Builds the sheet to write from the sheet as it stands now: struck slots leave with their claims, the fields this
 * form changed against its base are written over the current slots, and rows added here become new slots that keep
 * the form's order. Slots and claims that others added meanwhile stay.
 */
export function postSheet(
  current: { heading: string; slots: readonly Slot[]; claims: readonly Claim[] },
  base: SheetForm, form: SheetForm, now: number, newId: () => string,
): SheetPost {
  const baseRows = new Map(base.rows.filter((r) => r.slotId).map((r) => [r.slotId!, r]))
  const struck = new Set(form.rows.filter((r) => r.slotId && r.struck).map((r) => r.slotId!))
  const edits = new Map(form.rows.filter((r) => r.slotId && !r.struck).map((r) => [r.slotId!, r]))
  const slots: Slot[] = []
  for (const slot of current.slots) {
    if (struck.has(slot.id)) continue
    const row = edits.get(slot.id)
    const was = baseRows.get(slot.id)
    if (!row || !was) { slots.push(slot); continue }
    const next = { ...slot }
    const label = row.label.trim().slice(0, JOB_MAX)
    if (row.label !== was.label && label !== '') next.label = label
    if (row.when !== was.when) next.when = row.when.trim().slice(0, WHEN_MAX)
    if (String(row.places) !== String(was.places)) next.places = clampPlaces(row.places)
    slots.push(next)
  }
  let at = now
  for (const row of form.rows) {
    if (row.slotId !== null || row.struck) continue
    const label = row.label.trim().slice(0, JOB_MAX)
    if (label === '') continue
    slots.push({ id: newId(), label, when: row.when.trim().slice(0, WHEN_MAX), places: clampPlaces(row.places), createdAt: at++ })
  }
  const heading = form.heading !== base.heading ? form.heading.trim() : current.heading
  const post: SheetPost = { heading, slots }
  const removed = new Set(current.slots.filter((s) => struck.has(s.id)).map((s) => s.id))
  if (current.claims.some((c) => removed.has(c.slotId))) post.claims = current.claims.filter((c) => !removed.has(c.slotId))
  return post
}

/** The claim a signed name writes; the card is the person's own when the name is theirs, else the index's match. */
export function newClaim(o: {
  id: string; slotId: string; name: string; now: number; userId: string
  own?: { userName: string; contactId?: string }; findCard?: (name: string) => string | null
}): Claim | null {
  const name = o.name.trim().slice(0, NAME_MAX)
  if (name === '') return null
  const claim: Claim = { id: o.id, slotId: o.slotId, name, at: o.now, by: o.userId }
  const contactId = o.own && o.own.userName.trim() === name ? o.own.contactId : o.findCard?.(name) ?? undefined
  if (contactId) claim.contactId = contactId
  return claim
}

export const struckText = (names: number) => (names === 0 ? 'struck' : `struck with ${names} name${names === 1 ? '' : 's'}`)
