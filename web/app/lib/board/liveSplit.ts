// Drawn threads split into the resting layer and the live one (threads with an end in someone's hands), culled to the
// drawn area. A drag's frame (the same records in hands, the same area, some runs redrawn in place) puts the redrawn
// runs into the last lists instead of sorting every thread again.
import type { Bounds } from './camera'
import type { DrawnChange, DrawnThreads } from './threadRuns'
import { sameKeys } from './sameItems'

export interface Split<T> { rest: T[]; live: T[] }

export interface SplitPass<T> {
  drawn: DrawnThreads; area: Bounds; hands: ReadonlyMap<string, unknown>; out: Split<T>
  at: Map<string, [keyof Split<T>, number]>
}

export interface SplitInput<T> {
  drawn: DrawnThreads
  /** How `drawn` differs from the drawn threads before it, if known. */
  change: DrawnChange | null
  area: Bounds
  /** The records in someone's hands (their ids). */
  hands: ReadonlyMap<string, unknown>
  all: readonly T[]
  redrawn: (c: DrawnChange) => readonly T[]
  idOf: (t: T) => string
  shown: (t: T) => boolean
  lifted: (t: T) => boolean
}

/** The split for `input`; the answer a full pass gives, with the same lists where nothing in them changed. */
export function splitDrawn<T>(pass: SplitPass<T> | null, input: SplitInput<T>): SplitPass<T> {
  const { drawn, change, area, hands } = input
  if (pass && change && change.from === pass.drawn && pass.area === area && sameKeys(pass.hands, hands)) {
    const out = { ...pass.out }
    const copied = new Set<keyof Split<T>>()
    let inPlace = true
    for (const t of input.redrawn(change)) {
      const at = pass.at.get(input.idOf(t))
      // One that enters or leaves the area changes the lists' order: a full pass.
      if (!at !== !input.shown(t)) { inPlace = false; break }
      if (!at) continue
      const [list, i] = at
      if (!copied.has(list)) { out[list] = [...out[list]]; copied.add(list) }
      out[list][i] = t
    }
    if (inPlace) return { ...pass, drawn, hands, out }
  }
  const out: Split<T> = { rest: [], live: [] }
  const at = new Map<string, [keyof Split<T>, number]>()
  for (const t of input.all) {
    if (!input.shown(t)) continue
    const list = input.lifted(t) ? 'live' : 'rest'
    at.set(input.idOf(t), [list, out[list].length])
    out[list].push(t)
  }
  return { drawn, area, hands, out, at }
}
