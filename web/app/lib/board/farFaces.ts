// Records seen from far out: the card kinds (notes, polls, to-do lists) show their paper alone (the same head,
// body and stock as their face), since their text, pins and shadow would be a pixel or two on screen. An event
// keeps its calendar page, whose big print still reads, and draws its form's small print as plain shapes sooner.
// Labels keep their whole face (one line of type); far out both are painted on the far canvas (farPrint). Kinds
// with pictures or shapes of their own keep their whole face and their element.
import { FAR_ZOOM } from './culling'
import { noteParts, noteTint } from './recordFaces'

const CARDS: Record<string, { variant: string; stock: string; tint?: string }> = {
  text: { variant: 'note', stock: 'white' },
  poll: { variant: 'poll', stock: 'lavender', tint: 'var(--tint-poll)' },
  todo: { variant: 'todo', stock: 'white', tint: 'var(--tint-todo)' },
}

/** Below this zoom an event form's 10-12 px print is under 3 screen px. */
export const SMALL_PRINT_ZOOM = 0.25

/** An event's far face keeps its calendar page: about half the work of its whole face, far more than paper alone. */
export const EVENT_FAR_COST = 1 / 2

/** Where a kind turns to its far face, or null when it keeps its whole face at every zoom. */
export function farZoomOf(kind: string): number | null {
  if (kind in CARDS) return FAR_ZOOM
  return kind === 'event' ? SMALL_PRINT_ZOOM : null
}

export interface FarFace { variant: string; stock: string; tint: string; showHead: boolean; showBody: boolean }

export const hasFarFace = (kind: string): boolean => kind in CARDS

/** The far face of a record; a note's head and body show as its face shows them unselected. */
export function farFace(r: { id: string; type: string; heading?: unknown }, noteBodyEmpty = true): FarFace {
  const c = CARDS[r.type] ?? CARDS.todo!
  if (r.type !== 'text') return { variant: c.variant, stock: c.stock, tint: c.tint!, showHead: true, showBody: true }
  const parts = noteParts({ selected: false, editing: false, hasHeading: String(r.heading ?? '') !== '', bodyEmpty: noteBodyEmpty })
  return { variant: c.variant, stock: c.stock, tint: noteTint(r.id), ...parts }
}
