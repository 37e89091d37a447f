// The decisions record faces make, kept out of the components so they can be checked without a browser.

/** FNV-1a over UTF-16 code units with a salted basis, as a number in 0..1 (1000 steps). */
export function seededFnv(id: string, salt: number): number {
  let h = (2166136261 ^ salt) >>> 0
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 16777619) >>> 0
  return (h % 1000) / 999
}

/** The head colour of a text note: the same on every device for the same record. */
export function noteTint(id: string): string {
  const hue = Math.round(50 + 90 * seededFnv(id, 40503))
  const sat = Math.round(10 + 6 * seededFnv(id, 31161))
  const light = Math.round(58 + 8 * seededFnv(id, 34283))
  return `hsl(${hue} ${sat}% ${light}% / 0.7)`
}

export interface NoteState { selected: boolean; editing: boolean; hasHeading: boolean; bodyEmpty: boolean }

/** A note with only a heading shows only its head; one with only text shows only its body. */
export function noteParts(s: NoteState): { showHead: boolean; showBody: boolean } {
  const open = s.selected || s.editing
  return {
    showHead: open || s.hasHeading || s.bodyEmpty,
    showBody: open || !s.bodyEmpty || !s.hasHeading,
  }
}

/** True when the fragment's XML, with every tag removed, holds nothing but white space. */
export function isBlankMarkup(xml: string): boolean {
  return xml.replace(/<[^>]*>/g, '').trim() === ''
}

const SCALE_EPSILON = 0.001

/** A scaled note folds its scale into its size before it is edited, so the editor works at 1:1. */
export function foldScale(r: { width: number; height: number; scaleX: number; scaleY: number }):
  { width: number; height: number; scaleX: 1; scaleY: 1 } | null {
  if (Math.abs(r.scaleX - 1) < SCALE_EPSILON && Math.abs(r.scaleY - 1) < SCALE_EPSILON) return null
  return { width: r.width * r.scaleX, height: r.height * r.scaleY, scaleX: 1, scaleY: 1 }
}

/** While a note is edited its height follows content that outgrows the editing area; null when it fits. */
export function noteEditGrowth(height: number, contentHeight: number, areaHeight: number): number | null {
  return contentHeight > areaHeight ? height + (contentHeight - areaHeight) + 4 : null
}

export const NOTE_HEADING_ROOM = 32 + 100
export const LABEL_PADDING = 24

/** The wording of hints: taps on a device whose main pointer is coarse, clicks elsewhere. */
export function hintWords(coarse: boolean) {
  return coarse
    ? { edit: 'Double-tap to edit', label: 'Double-tap to label', open: 'double-tap to open', saveCopy: 'double-tap to save a copy', press: 'Tap' }
    : { edit: 'Double-click to edit', label: 'Double-click to label', open: 'double-click to open', saveCopy: 'double-click to save a copy', press: 'Click' }
}

const LINK_SCHEMES = ['http:', 'https:', 'mailto:']

/** A link target another peer wrote is followed only for these schemes; anything else is not a link. */
export function safeLinkHref(href: unknown): string | null {
  if (typeof href !== 'string') return null
  const text = href.trim()
  if (text === '') return null
  let url: URL
  try { url = new URL(text) } catch { return null }
  return LINK_SCHEMES.includes(url.protocol) ? url.href : null
}

export const CAPTION_PLACEHOLDER = 'Add a caption…'
export const CAPTION_STRIP_PX = 32

/** Whether an image's or video's caption row shows at all. */
export function captionShown(s: { editing: boolean; caption: string; selected: boolean }): boolean {
  return s.editing || s.caption !== '' || s.selected
}

/** What finishing an inline edit stores: null when nothing changes. */
export function inlineCommit(text: string, o: { value: string; trim?: boolean; fallback?: string }): string | null {
  let out = o.trim ? text.trim() : text
  if (out === '' && o.fallback !== undefined) out = o.fallback
  return out === o.value ? null : out
}

export const VIDEO_BAR_MS = 2000

/** The time a press at clientX on a seek rule asks for; the fraction is clamped to the rule. */
export function seekTime(clientX: number, rule: { left: number; width: number }, duration: number): number {
  if (!(rule.width > 0) || !(duration > 0)) return 0
  const f = Math.min(1, Math.max(0, (clientX - rule.left) / rule.width))
  return f * duration
}

/** The seek rule's fill, in percent. */
export function playedPercent(current: number, duration: number): number {
  return duration > 0 ? Math.min(100, Math.max(0, (current / duration) * 100)) : 0
}

/** Where a press lands on a map's mat, as fractions of the mat's box clamped to 0..1. */
export function matPoint(client: { x: number; y: number }, mat: { left: number; top: number; width: number; height: number }): { x: number; y: number } {
  const f = (v: number, lo: number, size: number) => (size > 0 ? Math.min(1, Math.max(0, (v - lo) / size)) : 0.5)
  return { x: f(client.x, mat.left, mat.width), y: f(client.y, mat.top, mat.height) }
}

/** Pins in the order they were placed, ties by id, so every device stacks them alike. */
export function pinOrder<T extends { id: string; createdAt?: unknown }>(pins: readonly T[]): T[] {
  return [...pins].sort((a, b) => (Number(a.createdAt) || 0) - (Number(b.createdAt) || 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
}
