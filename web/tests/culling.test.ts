import { describe, expect, it } from 'vitest'
import { CULL_MARGIN, CullWindow, MountQueue } from '../app/lib/board/culling'

describe('the drawn area', () => {
  it.each([
    ['a small pan keeps the area', { x: 50, y: 30, zoom: 1 }, true],
    ['a pan near the edge takes a new one', { x: 300, y: 0, zoom: 1 }, false],
    ['zooming out past the margin takes a new one', { x: 0, y: 0, zoom: 0.6 }, false],
    ['a little zoom in keeps it', { x: 0, y: 0, zoom: 1.5 }, true],
    ['zooming in twofold takes a smaller one', { x: 0, y: 0, zoom: 2.1 }, false],
  ])('%s', (_n, v, same) => {
    const w = new CullWindow()
    const first = w.area({ x: 0, y: 0, zoom: 1 }, 1000, 800)
    expect(first).toEqual({ minX: -CULL_MARGIN, minY: -CULL_MARGIN, maxX: 1000 + CULL_MARGIN, maxY: 800 + CULL_MARGIN })
    expect(w.area(v, 1000, 800) === first).toBe(same)
  })
})

describe('mounting a slice per frame', () => {
  const c = (id: string, distance: number, now = false) => ({ id, distance, now })
  it('admits the nearest first, keeps what it mounted, and always the ones wanted now', () => {
    const q = new MountQueue()
    const wanted = [c('far', 900), c('near', 10), c('mid', 400), c('sel', 5000, true)]
    let r = q.admit(wanted, 1)
    expect([...r.ids].sort()).toEqual(['near', 'sel'])
    expect(r.pending).toBe(true)
    r = q.admit(wanted, 1)
    expect([...r.ids].sort()).toEqual(['mid', 'near', 'sel'])
    r = q.admit(wanted, 1)
    expect(r.ids.size).toBe(4)
    expect(r.pending).toBe(false)
    // Records that no longer want drawing go at once.
    r = q.admit([c('near', 10)], 1)
    expect([...r.ids]).toEqual(['near'])
  })
})
