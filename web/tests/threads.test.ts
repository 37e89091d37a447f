import { describe, expect, it } from 'vitest'
import { chooseEnds, curvePath, headRunStyle, shadowPath, SHADOW_DROP, mayTie, nearestTopPin, pinPosition, pinUnderPoint, slackIndexes, threadCurve, topPinSides, type PinnedRecord } from '../app/lib/board/threadGeometry'
import { ThreadRunCache } from '../app/lib/board/threadRuns'

const note = (id: string, x: number, y: number, over: Partial<PinnedRecord> = {}): PinnedRecord => ({ id, type: 'text', x, y, width: 200, height: 150, ...over })

describe('pins', () => {
  it.each([
    ['text', note('n', 100, 100), 'n-pin-top-left', { x: 112, y: 112 }],
    ['text right', note('n', 100, 100), 'n-pin-top-right', { x: 288, y: 112 }],
    ['label', { id: 'l', type: 'label', x: 0, y: 0, width: 320, height: 80 }, 'l-pin-top-left', { x: 24, y: 12 }],
    ['document', { id: 'd', type: 'document', x: 0, y: 0, width: 224, height: 164 }, 'd-pin-top-right', { x: 200, y: 34 }],
    ['one-pin folder: the left id falls back to its one pin', { id: 'f', type: 'folder', x: 0, y: 0, width: 280, height: 190 }, 'f-pin-top-left', { x: 250, y: 38 }],
    ['centre pin', { id: 's', type: 'signup', x: 0, y: 0, width: 320, height: 152 }, 's-pin-top-right', { x: 160, y: 14 }],
    ['scaled', note('n', 0, 0, { scaleX: 2, scaleY: 2 }), 'n-pin-top-left', { x: 24, y: 24 }],
    ['map pin', { id: 'm', type: 'pinMap', x: 10, y: 10, width: 100, height: 200, pins: [{ id: 'p1', x: 0.5, y: 0.25 }] }, 'p1', { x: 60, y: 60 }],
  ] as const)('%s', (_n, r, pin, want) => {
    const p = pinPosition(r as PinnedRecord, pin)!
    expect(p.x).toBeCloseTo(want.x, 9)
    expect(p.y).toBeCloseTo(want.y, 9)
  })

  it('a rotated record turns its pins about its top-left corner', () => {
    const p = pinPosition(note('n', 0, 0, { rotation: 90 }), 'n-pin-top-left')!
    expect(p.x).toBeCloseTo(-12, 9)
    expect(p.y).toBeCloseTo(12, 9)
  })

  it('one-pin kinds and the pin map have the sides they should', () => {
    expect(topPinSides('text')).toEqual(['left', 'right'])
    expect(topPinSides('contactCard')).toEqual(['right'])
    expect(topPinSides('pinMap')).toEqual([])
  })

  it('the nearest top pin: left wins a tie', () => {
    expect(nearestTopPin(note('n', 0, 0), { x: 100, y: 0 })!.side).toBe('left')
    expect(nearestTopPin(note('n', 0, 0), { x: 180, y: 0 })!.side).toBe('right')
  })
})

describe("a thread's ends", () => {
  it('keeps to left pins unless a right pin is more than 12 px nearer', () => {
    const a = note('a', 0, 0)
    // Source right pin (188) to target left (312) = 124 + 12; left pin to left = 300: the right pin wins.
    expect(chooseEnds(a, 'a-pin-top-left', note('b', 300, 0), 'b-pin-top-left')!.fromKey).toBe('a:right')
    // Stacked vertically: equal distances, the left pair wins.
    expect(chooseEnds(a, 'a-pin-top-left', note('b', 0, 400), 'b-pin-top-left')!).toMatchObject({ fromKey: 'a:left', toKey: 'b:left' })
  })

  it('a map pin that is gone draws no thread', () => {
    const m: PinnedRecord = { id: 'm', type: 'pinMap', x: 0, y: 0, width: 100, height: 100, pins: [] }
    expect(chooseEnds(m, 'gone', note('b', 300, 0), 'b-pin-top-left')).toBeNull()
  })
})

describe('curves', () => {
  it('sags by 3 % of the distance, held within 1.5 and 10, and ends 6.5 px under the pins', () => {
    const c = threadCurve({ x: 0, y: 0 }, { x: 100, y: 0 })
    expect(c.control).toEqual({ x: 50, y: 3 })
    expect(Math.hypot(c.from.x, c.from.y)).toBeCloseTo(6.5, 9)
    expect(threadCurve({ x: 0, y: 0 }, { x: 1000, y: 0 }).control.y).toBe(10)
    expect(threadCurve({ x: 0, y: 0 }, { x: 20, y: 0 }).control.y).toBe(1.5)
  })

  it('is invisible at 13 px or closer', () => {
    expect(threadCurve({ x: 0, y: 0 }, { x: 13, y: 0 }).visible).toBe(false)
    expect(threadCurve({ x: 0, y: 0 }, { x: 13.1, y: 0 }).visible).toBe(true)
  })

  it('three parallels bow 0, 14 and 28 px to the same side, whichever way they run', () => {
    const k = slackIndexes([
      { id: 't1', fromKey: 'a:left', toKey: 'b:left' }, { id: 't2', fromKey: 'b:left', toKey: 'a:left' }, { id: 't3', fromKey: 'a:left', toKey: 'b:left' },
      { id: 'other', fromKey: 'a:right', toKey: 'b:left' },
    ])
    expect([...k]).toEqual([['t1', 0], ['t2', 1], ['t3', 2], ['other', 0]])
    const ys = [0, 1, 2].map((s) => threadCurve({ x: 0, y: 0 }, { x: 200, y: 0 }, s).control.y)
    expect(ys).toEqual([6, 20, 34])
    expect(threadCurve({ x: 200, y: 0 }, { x: 0, y: 0 }, 1).control.y).toBe(20)
  })

  it('writes the path with one decimal', () => {
    expect(curvePath(threadCurve({ x: 0.04, y: 0 }, { x: 100, y: 0 }))).toBe('M 6.5 0.4 Q 50 3 93.5 0.4')
  })
})

describe('tying', () => {
  const existing = [{ id: 't', sourceObjectId: 'a', sourcePinId: 'a-pin-top-left', targetObjectId: 'b', targetPinId: 'b-pin-top-left', style: 'red' }]
  it.each([
    ['a pin to itself', { objectId: 'a', pinId: 'a-pin-top-left' }, { objectId: 'a', pinId: 'a-pin-top-left' }, 'text', false],
    ["a note's left pin to its own right pin", { objectId: 'a', pinId: 'a-pin-top-left' }, { objectId: 'a', pinId: 'a-pin-top-right' }, 'text', false],
    ['two pins of one pin map', { objectId: 'm', pinId: 'p1' }, { objectId: 'm', pinId: 'p2' }, 'pinMap', true],
    ['the same pins twice', { objectId: 'a', pinId: 'a-pin-top-left' }, { objectId: 'b', pinId: 'b-pin-top-left' }, 'text', false],
    ['the target back to the source', { objectId: 'b', pinId: 'b-pin-top-left' }, { objectId: 'a', pinId: 'a-pin-top-left' }, 'text', true],
  ] as const)('%s: %s', (_n, s, t, type, want) => {
    expect(mayTie(existing, s, t, type)).toBe(want)
  })

  it('a press near a pin under a thread goes to the topmost record that has one', () => {
    const low = note('low', 0, 0)
    const high = note('high', 50, 0)
    expect(pinUnderPoint([high, low], { x: 14, y: 12 }, 7.35)).toEqual({ recordId: 'low', pinId: 'low-pin-top-left' })
    // The higher record covers the lower one's pin there.
    expect(pinUnderPoint([high, low], { x: 200 - 12 + 5, y: 112 }, 7.35)).toBeNull()
    expect(pinUnderPoint([high, low], { x: 62, y: 12 }, 7.35)).toEqual({ recordId: 'high', pinId: 'high-pin-top-left' })
  })

  it.each([[['twine', 'red'], ['red'], 'red'], [['twine', 'chalk'], ['chalk', 'twine'], 'twine'], [['chalk'], ['dashed'], 'red']])(
    'head run style of %o and %o is %s', (l, r, want) => { expect(headRunStyle(l, r)).toBe(want) })
})

describe('the run cache', () => {
  const threads = [
    { id: 't1', sourceObjectId: 'a', sourcePinId: 'a-pin-top-left', targetObjectId: 'b', targetPinId: 'b-pin-top-left', style: 'twine' },
    { id: 't2', sourceObjectId: 'c', sourcePinId: 'c-pin-top-left', targetObjectId: 'd', targetPinId: 'd-pin-top-left', style: 'red' },
    { id: 't3', sourceObjectId: 'a', sourcePinId: 'a-pin-top-right', targetObjectId: 'gone', targetPinId: 'x', style: 'red' },
  ]
  const records = (bx = 600) => new Map([note('a', 0, 0), note('b', bx, 0), note('c', 0, 600), note('d', 600, 600)].map((r) => [r.id, r]))

  it('rebuilds only the threads whose ends moved, and skips threads of missing records', () => {
    const cache = new ThreadRunCache()
    const first = cache.compute(threads, records())
    expect(first.runs.map((r) => r.thread.id)).toEqual(['t1', 't2'])
    expect(cache.rebuilt).toBe(2)
    const again = cache.compute(threads, records())
    expect(cache.rebuilt).toBe(0)
    expect(again.runs[0]).toBe(first.runs[0])
    const moved = cache.compute(threads, records(700))
    expect(cache.rebuilt).toBe(1)
    expect(moved.runs[1]).toBe(first.runs[1])
    expect(moved.runs[0]!.path).not.toBe(first.runs[0]!.path)
  })

  // Told which records changed (a drag's live places say so), the cache looks at those alone; the answers are the same.
  it.each([['looking at every record', false], ['told which records changed', true]])('redraws a drag frame by frame as a fresh pass would, touching only the moved records\' threads (%s)', (_how, told) => {
    const tied = [
      { id: 'p', sourceObjectId: 'm', sourcePinId: 'm-pin-top-left', targetObjectId: 'w', targetPinId: 'w-pin-top-left', style: 'twine' },
      { id: 'q', sourceObjectId: 'm', sourcePinId: 'm-pin-top-right', targetObjectId: 'e', targetPinId: 'e-pin-top-left', style: 'twine' },
      { id: 'r', sourceObjectId: 'm', sourcePinId: 'm-pin-top-right', targetObjectId: 'e', targetPinId: 'e-pin-top-left', style: 'red' },
      { id: 's', sourceObjectId: 'w', sourcePinId: 'w-pin-top-left', targetObjectId: 'z', targetPinId: 'z-pin-top-left', style: 'chalk' },
      { id: 'u', sourceObjectId: 'k', sourcePinId: 'k-pin-top-left', targetObjectId: 'gone', targetPinId: 'x', style: 'red' },
    ]
    const base = [note('m', 400, 0), note('w', 0, 300), note('e', 800, 300), note('z', 0, 900), note('k', 1200, 900)]
    // Each step moves some records: a small move, the parallels, a move that picks other pins, a thread that
    // shrinks to nothing and comes back, a record that goes and comes back, a turned record.
    const steps: [string, Partial<PinnedRecord>][][] = [
      [['m', { x: 420 }]], [['e', { y: 320 }]], [['m', { x: 420, y: 40 }], ['e', { y: 340 }]],
      [['w', { x: 1300 }]], [['w', { x: 0 }]], [['z', { x: 0, y: 300 }]], [['z', { x: 0, y: 900 }]],
      [['e', {}]], [['m', { rotation: 30 }]], [],
    ]
    const cache = new ThreadRunCache()
    let recs = new Map(base.map((r) => [r.id, r]))
    let inPlace = 0
    cache.compute(tied, recs)
    for (const step of steps) {
      const next = new Map(recs)
      for (const [id, over] of step) {
        if (id === 'e' && !Object.keys(over).length) next.delete(id)
        else next.set(id, { ...(recs.get(id) ?? base.find((r) => r.id === id)!), ...over })
      }
      if (!step.length) next.set('e', base[2]!)
      const before = cache.compute(tied, recs)
      const ids = new Set([...recs.keys(), ...next.keys()].filter((id) => recs.get(id) !== next.get(id)))
      const got = cache.compute(tied, next, told ? { from: recs, to: next, ids } : null)
      expect(got, JSON.stringify(step)).toEqual(new ThreadRunCache().compute(tied, next))
      // A change it reports, put into the answer before, is the answer.
      const change = cache.changeOf(got)
      if (change) {
        inPlace++
        expect(change.from).toBe(before)
        const put = <T>(list: T[], news: T[], id: (t: T) => string) => list.map((t) => news.find((n) => id(n) === id(t)) ?? t)
        expect(put(before.runs, change.runs, (r) => r.thread.id), JSON.stringify(step)).toEqual(got.runs)
        expect(put(before.headRuns, change.heads, (h) => h.id), JSON.stringify(step)).toEqual(got.headRuns)
      }
      // Threads of records that stayed keep their runs.
      for (const run of got.runs) {
        const kept = before.runs.find((b) => b.thread.id === run.thread.id)
        if (kept && !step.some(([id]) => id === run.thread.sourceObjectId || id === run.thread.targetObjectId) && step.length) expect(run).toBe(kept)
      }
      recs = next
    }
    expect(inPlace, 'some steps redraw in place').toBeGreaterThan(0)
    // Asked again for the same records, it keeps telling how its answer differs from the one before.
    const nudged = new Map(recs).set('m', { ...recs.get('m')!, x: recs.get('m')!.x + 5 })
    const last = cache.compute(tied, nudged)
    const said = cache.changeOf(last)
    expect(said).not.toBeNull()
    expect(cache.compute(tied, new Map(nudged))).toBe(last)
    expect(cache.changeOf(last)).toBe(said)
    recs = nudged
    // Nothing moved: the very same answer.
    expect(cache.compute(tied, new Map(recs))).toBe(cache.compute(tied, recs))
  })

  it('a record tied on both pins gets a head run in the shared style', () => {
    const both = [
      { id: 'x', sourceObjectId: 'm', sourcePinId: 'm-pin-top-left', targetObjectId: 'w', targetPinId: 'w-pin-top-left', style: 'twine' },
      { id: 'y', sourceObjectId: 'm', sourcePinId: 'm-pin-top-right', targetObjectId: 'e', targetPinId: 'e-pin-top-left', style: 'twine' },
    ]
    const recs = new Map([note('m', 400, 0), note('w', 0, 300), note('e', 800, 300)].map((r) => [r.id, r]))
    const out = new ThreadRunCache().compute(both, recs)
    expect(out.headRuns).toEqual([{ id: 'm', style: 'twine', path: expect.stringMatching(/^M /) }])
  })
})

describe('a thread\'s shadow', () => {
  it.each([
    ['a curve', 'M 10 20 Q 30 40.5 50 60', 'M 10 23 Q 30 43.5 50 63'],
    ['signs and tenths', 'M -10.5 -2.2 Q 0 -3 7.1 0.4', 'M -10.5 0.8 Q 0 0 7.1 3.4'],
  ] as const)('lies %s lower by its drop in every point: %s', (_n, d, want) => expect(shadowPath(d)).toBe(want))
  it('is the path of the same curve moved down', () => {
    const c = threadCurve({ x: 12.34, y: 56.78 }, { x: 400.1, y: 250.9 })
    const moved = { ...c, from: { ...c.from, y: c.from.y + SHADOW_DROP }, control: { ...c.control, y: c.control.y + SHADOW_DROP }, to: { ...c.to, y: c.to.y + SHADOW_DROP } }
    expect(shadowPath(curvePath(c))).toBe(curvePath(moved))
  })
})
