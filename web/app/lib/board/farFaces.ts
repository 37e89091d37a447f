// Records seen from far out: the card kinds (notes, polls, to-do lists) show their paper alone (the same head,
// body and stock as their face), since their text, pins and shadow would be a pixel or two on screen. Labels,
// whose one line is cheap to draw, and kinds with pictures, dates or shapes of their own keep their whole face.
import { noteParts, noteTint } from './recordFaces'

export interface FarFace { variant: string; stock: string; tint: string; showHead: boolean; showBody: boolean }

const CARDS: Record<string, { variant: string; stock: string; tint?: string }> = {
  text: { variant: 'note', stock: 'white' },
  poll: { variant: 'poll', stock: 'lavender', tint: 'var(--tint-poll)' },
  todo: { variant: 'todo', stock: 'white', tint: 'var(--tint-todo)' },
}

export const hasFarFace = (kind: string): boolean => kind in CARDS

/** The far face of a record; a note's head and body show as its face shows them unselected. */
export function farFace(r: { id: string; type: string; heading?: unknown }, noteBodyEmpty = true): FarFace {
  const c = CARDS[r.type] ?? CARDS.todo!
  if (r.type !== 'text') return { variant: c.variant, stock: c.stock, tint: c.tint!, showHead: true, showBody: true }
  const parts = noteParts({ selected: false, editing: false, hasHeading: String(r.heading ?? '') !== '', bodyEmpty: noteBodyEmpty })
  return { variant: c.variant, stock: c.stock, tint: noteTint(r.id), ...parts }
}
