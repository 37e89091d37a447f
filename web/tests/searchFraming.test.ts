import { describe, expect, it } from 'vitest'
import { SEARCH_SETTLE_MS, SearchFraming, wellInView } from '../app/lib/board/searchFraming'
import type { Bounds, Viewport } from '../app/lib/board/camera'

/** A host with a hand-driven clock and a camera that records what it was asked to do. */
function rig(boxes: Record<string, Bounds>) {
  let now = 0
  let pending: { at: number; fn: () => void; id: number }[] = []
  let next = 1
  const calls: string[] = []
  const state = { viewport: { x: 0, y: 0, zoom: 1 } as Viewport, held: false }
  const f = new SearchFraming({
    viewport: () => state.viewport,
    size: () => ({ width: 1000, height: 800 }),
    held: () => state.held,
    bounds: (ids) => {
      const bs = ids.map((i) => boxes[i]).filter((b): b is Bounds => !!b)
      if (!bs.length) return null
      return { minX: Math.min(...bs.map((b) => b.minX)), minY: Math.min(...bs.map((b) => b.minY)), maxX: Math.max(...bs.map((b) => b.maxX)), maxY: Math.max(...bs.map((b) => b.maxY)) }
    },
    fit: (b, maxZoom) => calls.push(`fit ${b.minX},${b.minY},${b.maxX},${b.maxY} max ${maxZoom}`),
    restore: (v) => calls.push(`restore ${v.x},${v.y},${v.zoom}`),
    timers: {
      set: (fn, ms) => { const id = next++; pending.push({ at: now + ms, fn, id }); return id },
      clear: (h) => { pending = pending.filter((p) => p.id !== h) },
    },
  })
  const advance = (ms: number) => {
    const until = now + ms
    for (;;) {
      const due = pending.filter((p) => p.at <= until).sort((a, b) => a.at - b.at)[0]
      if (!due) break
      pending = pending.filter((p) => p !== due)
      now = due.at
      due.fn()
    }
    now = until
  }
  return { f, calls, state, advance }
}

const far: Bounds = { minX: 3000, minY: 2000, maxX: 3200, maxY: 2150 }
const near: Bounds = { minX: 100, minY: 100, maxX: 300, maxY: 250 }

describe('search framing', () => {
  it('frames off-screen matches once the first change has waited, and goes back when the search ends', () => {
    const { f, calls, state, advance } = rig({ far, near })
    state.viewport = { x: 50, y: 60, zoom: 1.5 }
    f.update('te', ['far'])
    advance(SEARCH_SETTLE_MS - 1)
    // Typing on joins the wait under way: it does not push the framing back.
    f.update('tel', ['far'])
    expect(calls).toEqual([])
    advance(1)
    expect(calls).toEqual(['fit 3000,2000,3200,2150 max 1.5'])
    f.update('', [])
    expect(calls.at(-1)).toBe('restore 50,60,1.5')
  })

  it.each<[string, (r: ReturnType<typeof rig>) => void, string[]]>([
    ['matches already well in view are left alone', (r) => { r.f.update('a', ['near']); r.advance(SEARCH_SETTLE_MS) }, []],
    ['no matches, no move', (r) => { r.f.update('a', []); r.advance(SEARCH_SETTLE_MS) }, []],
    ['a held camera waits another settle time', (r) => {
      r.state.held = true
      r.f.update('a', ['far'])
      r.advance(SEARCH_SETTLE_MS)
      r.state.held = false
      r.advance(SEARCH_SETTLE_MS - 1)
    }, []],
    ['a user move during the search keeps the camera where it is at the end', (r) => {
      r.f.update('a', ['far'])
      r.advance(SEARCH_SETTLE_MS)
      r.f.userMoved()
      r.f.update('', [])
    }, ['fit 3000,2000,3200,2150 max 1']],
    ['clearing before the query settles frames nothing', (r) => { r.f.update('a', ['far']); r.f.update('', []); r.advance(SEARCH_SETTLE_MS * 2) }, ['restore 0,0,1']],
  ])('%s', (_name, act, expected) => {
    const r = rig({ far, near })
    act(r)
    expect(r.calls).toEqual(expected)
  })

  it('well in view means 32 px clear of every edge', () => {
    const v = { x: 0, y: 0, zoom: 1 }
    expect(wellInView({ minX: 32, minY: 32, maxX: 968, maxY: 768 }, v, 1000, 800)).toBe(true)
    expect(wellInView({ minX: 31, minY: 32, maxX: 968, maxY: 768 }, v, 1000, 800)).toBe(false)
    expect(wellInView({ minX: 32, minY: 32, maxX: 968, maxY: 769 }, v, 1000, 800)).toBe(false)
  })
})
