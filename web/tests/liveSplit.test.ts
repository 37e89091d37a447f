import { describe, expect, it } from 'vitest'
import { splitDrawn, type SplitPass } from '../app/lib/board/liveSplit'
import type { DrawnThreads } from '../app/lib/board/threadRuns'

// Runs stand in as { id, x, end }: shown while x is inside the area (below 1000), live while `end` is in hands.
type Run = { id: string; x: number; end: string }
const area = { minX: 0, minY: 0, maxX: 1000, maxY: 1000 }
const drawnOf = (runs: Run[]) => ({ runs, headRuns: [] }) as unknown as DrawnThreads
const input = (runs: Run[], hands: Map<string, unknown>, change: { from: DrawnThreads; runs: Run[] } | null, drawn = drawnOf(runs)) => ({
  drawn, change: change && { from: change.from, to: drawn, runs: change.runs as never, heads: [] }, area, hands, all: runs,
  redrawn: (c: { runs: unknown[] }) => c.runs as Run[], idOf: (r: Run) => r.id, shown: (r: Run) => r.x < 1000, lifted: (r: Run) => hands.has(r.end),
})

describe('threads split into the resting and the live layer', () => {
  const start: Run[] = [{ id: 'a', x: 10, end: 'p' }, { id: 'b', x: 20, end: 'q' }, { id: 'c', x: 2000, end: 'p' }, { id: 'd', x: 30, end: 'p' }]
  const hands = new Map([['p', {}]])
  // Each case redraws some runs in place on a drag's frame; `full` when the lists need a pass of their own.
  const cases: { name: string; redraw: Run[]; hands?: Map<string, unknown>; full: boolean }[] = [
    { name: 'live runs moving inside the area', redraw: [{ id: 'a', x: 50, end: 'p' }, { id: 'd', x: 60, end: 'p' }], full: false },
    { name: 'a run moving about outside the area', redraw: [{ id: 'c', x: 3000, end: 'p' }], full: false },
    { name: 'a run entering the area', redraw: [{ id: 'c', x: 900, end: 'p' }], full: true },
    { name: 'a run leaving the area', redraw: [{ id: 'a', x: 1500, end: 'p' }], full: true },
    { name: 'other records taken in hand', redraw: [{ id: 'a', x: 50, end: 'p' }], hands: new Map([['p', {}], ['q', {}]]), full: true },
  ]
  it.each(cases)('$name: the same lists as a fresh split', ({ redraw, hands: nextHands, full }) => {
    const first = splitDrawn(null, input(start, hands, null))
    expect(first.out.live.map((r) => r.id)).toEqual(['a', 'd'])
    expect(first.out.rest.map((r) => r.id)).toEqual(['b'])
    const next = start.map((r) => redraw.find((n) => n.id === r.id) ?? r)
    const got: SplitPass<Run> = splitDrawn(first, input(next, nextHands ?? new Map(hands), { from: first.drawn, runs: redraw }))
    const fresh = splitDrawn(null, input(next, nextHands ?? hands, null))
    expect(got.out).toEqual(fresh.out)
    // In place, a list no redrawn run is in stays the very same list (its layer is not patched).
    if (!full) expect(got.out.rest).toBe(first.out.rest)
    expect(got.at).toEqual(fresh.at)
  })

  it('does a full pass when the change is not from its last answer', () => {
    const first = splitDrawn(null, input(start, hands, null))
    const moved = start.map((r) => (r.id === 'b' ? { ...r, x: 5000 } : r))
    const got = splitDrawn(first, input(moved, hands, { from: drawnOf(start), runs: [] }))
    expect(got.out.rest).toEqual([])
  })
})
