// Records seen from far out: the kinds that are boxes of text show their paper alone, since their text, pins and
// shadow would be a pixel or two on screen. Kinds with pictures or contour shapes keep their whole face.
import type { RecordKind } from './kinds'
import { noteTint } from './recordFaces'

export interface FarPaper { stock: string; head: string | null; tallHead: boolean }

const PAPER: Partial<Record<RecordKind, { stock: string; head?: 'note' | 'poll' | 'todo' }>> = {
  text: { stock: 'white', head: 'note' },
  poll: { stock: 'lavender', head: 'poll' },
  todo: { stock: 'white', head: 'todo' },
  label: { stock: 'white' },
  event: { stock: 'white' },
  signup: { stock: 'white' },
}

export const hasFarFace = (kind: string): boolean => kind in PAPER

/** The paper stock and the head's tint (none when the face has no head) of a record's far face. */
export function farPaper(r: { id: string; type: string; heading?: unknown }): FarPaper {
  const p = PAPER[r.type as RecordKind] ?? { stock: 'white' }
  if (p.head === 'note') return { stock: p.stock, head: r.heading ? noteTint(r.id) : null, tallHead: false }
  return { stock: p.stock, head: p.head ? `var(--tint-${p.head})` : null, tallHead: !!p.head }
}
