import { describe, expect, it } from 'vitest'
import { groupMoved, RigidRuns, type MovedGroup, type PlacedRun } from '../app/lib/board/rigidRuns'
import type { PinnedRecord, ThreadLike } from '../app/lib/board/threadGeometry'
import { ThreadRunCache, type ThreadRun } from '../app/lib/board/threadRuns'

const note = (id: string, x: number, y: number): PinnedRecord => ({ id, type: 'text', x, y, width: 200, height: 150 })
const thread = (id: string, a: string, b: string): ThreadLike => ({ id, sourceObjectId: a, sourcePinId: `${a}-pin-top-left`, targetObjectId: b, targetPinId: `${b}-pin-top-left`, style: 'red' })
const always = () => true

/** The runs of threads t (a to b) and u (a to c) for records placed at `at`, drawn through one cache in turn. */
function frames(places: Record<string, [number, number]>[]) {
  const threads = [thread('t', 'a', 'b'), thread('u', 'a', 'c')]
  const cache = new ThreadRunCache()
  return places.map((p) => cache.compute(threads, new Map(Object.entries(p).map(([id, [x, y]]) => [id, note(id, x, y)]))).runs)
}
const start = { a: [0, 0], b: [400, 300], c: [900, 0] } as Record<string, [number, number]>

describe('live threads moved whole', () => {
  it.each([
    ['both ends moved together: drawn as the first run, offset by the move', { a: [30, -7], b: [430, 293], c: [900, 0] }, { t: [30, -7] }],
    ['one end moved: drawn as it is', { a: [0, 0], b: [430, 293], c: [900, 0] }, { t: [0, 0] }],
    ['every record moved together: every thread offset', { a: [5, 5], b: [405, 305], c: [905, 5] }, { t: [5, 5], u: [5, 5] }],
    ['nothing moved', start, { t: [0, 0], u: [0, 0] }],
  ] as const)('%s', (_name, moved, want) => {
    const [first, next] = frames([start, moved as Record<string, [number, number]>])
    const rigid = new RigidRuns()
    rigid.place(first!, always)
    const placed = rigid.place(next!, always)
    for (const p of placed) {
      const [dx, dy] = (want as Record<string, readonly [number, number]>)[p.run.thread.id] ?? [0, 0]
      expect(p.dx).toBeCloseTo(dx, 9)
      expect(p.dy).toBeCloseTo(dy, 9)
      const real = next!.find((r) => r.thread.id === p.run.thread.id)!
      if (dx || dy) expect(p.run).toBe(first!.find((r) => r.thread.id === p.run.thread.id))
      else expect(p.run).toBe(real)
      // Drawn where the real run is.
      for (const k of ['from', 'control', 'to'] as const) {
        expect(p.run.curve[k].x + p.dx).toBeCloseTo(real.curve[k].x, 9)
        expect(p.run.curve[k].y + p.dy).toBeCloseTo(real.curve[k].y, 9)
      }
    }
  })

  it('keeps its first run over a whole drag, and takes a new one once the thread changes shape', () => {
    const [a, b, c, d] = frames([start, { ...start, a: [10, 0], b: [410, 300] }, { ...start, a: [20, 4], b: [420, 304] }, { ...start, a: [20, 4], b: [500, 304] }])
    const rigid = new RigidRuns()
    const t = (runs: ThreadRun[]) => rigid.place(runs, always).find((p) => p.run.thread.id === 't')!
    expect(t(a!).run).toBe(a![0])
    expect(t(b!)).toEqual({ run: a![0], dx: 10, dy: 0 })
    expect(t(c!)).toEqual({ run: a![0], dx: 20, dy: 4 })
    // Stretched: the new run is drawn as it is and is the base from now on.
    expect(t(d!)).toEqual({ run: d![0], dx: 0, dy: 0 })
  })

  it('draws the run as it is where the offset cannot be held, or the thread is another object', () => {
    const [first, next] = frames([start, { a: [30, 0], b: [430, 300], c: [900, 0] }])
    const refused = new RigidRuns()
    refused.place(first!, always)
    expect(refused.place(next!, () => false)[0]).toEqual({ run: next![0], dx: 0, dy: 0 })
    // Restyled between frames: the thread is a new object and its base goes.
    const restyled = new RigidRuns()
    restyled.place(first!, always)
    const other = { ...next![0]!, thread: { ...next![0]!.thread, style: 'twine' } }
    expect(restyled.place([other], always)[0]).toEqual({ run: other, dx: 0, dy: 0 })
  })

  it('forgets a thread that left the live layer', () => {
    const [first, , again] = frames([start, { ...start, a: [30, 0], b: [430, 300] }, { ...start, a: [60, 0], b: [460, 300] }])
    const rigid = new RigidRuns()
    rigid.place(first!, always)
    rigid.place([], always)
    expect(rigid.place(again!, always)[0]).toEqual({ run: again![0], dx: 0, dy: 0 })
  })
})

describe('live threads grouped by their offset', () => {
  const run = (id: string) => ({ thread: { id } }) as ThreadRun
  const [t, u, v, w] = ['t', 'u', 'v', 'w'].map(run) as [ThreadRun, ThreadRun, ThreadRun, ThreadRun]
  // A placed run as RigidRuns gives it: the run itself, or (moved whole) its base at an offset.
  const real = (r: ThreadRun): [ThreadRun, PlacedRun] => [r, { run: r, dx: 0, dy: 0 }]
  const movedAs = (r: ThreadRun, dx: number, dy: number): [ThreadRun, PlacedRun] => [{ ...r }, { run: r, dx, dy }]
  const group = (items: [ThreadRun, PlacedRun][], last?: MovedGroup[]) => groupMoved(items.map((x) => x[0]), items.map((x) => x[1]), last)

  it('draws runs as themselves and groups those moved whole by offset, in order', () => {
    const { still, moved } = group([real(t), movedAs(u, 10, 5), movedAs(v, 3, 0), movedAs(w, 10, 5 + 1e-9)])
    expect(still).toEqual([t])
    expect(moved).toEqual([{ key: 'u', dx: 10, dy: 5, runs: [u, w] }, { key: 'v', dx: 3, dy: 0, runs: [v] }])
  })

  it('keeps a group moved back to its start, and hands on its last list while it holds the same runs', () => {
    const first = group([movedAs(t, 10, 5), movedAs(u, 10, 5)]).moved
    const back = group([movedAs(t, 0, 0), movedAs(u, 0, 0)], first)
    expect(back.still).toEqual([])
    expect(back.moved).toEqual([{ key: 't', dx: 0, dy: 0, runs: [t, u] }])
    expect(back.moved[0]!.runs).toBe(first[0]!.runs)
    const grown = group([movedAs(t, 30, 7), movedAs(u, 30, 7), movedAs(v, 30, 7)], back.moved).moved
    expect(grown[0]!.runs).not.toBe(first[0]!.runs)
    expect(grown[0]!.runs).toEqual([t, u, v])
  })
})
