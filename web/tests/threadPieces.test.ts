import { describe, expect, it } from 'vitest'
import { dashPieces, PLY_DASH, subCurve, THREAD_DASH, type Dash } from '../app/lib/board/threadPieces'
import { threadCurve, type Curve } from '../app/lib/board/threadGeometry'

const parse = (d: string) => {
  const n = d.match(/-?\d+(\.\d+)?/g)!.map(Number)
  return { from: { x: n[0]!, y: n[1]! }, control: { x: n[2]!, y: n[3]! }, to: { x: n[4]!, y: n[5]! } }
}
const point = (c: Pick<Curve, 'from' | 'control' | 'to'>, t: number) => {
  const u = 1 - t
  return { x: u * u * c.from.x + 2 * u * t * c.control.x + t * t * c.to.x, y: u * u * c.from.y + 2 * u * t * c.control.y + t * t * c.to.y }
}
const length = (c: Pick<Curve, 'from' | 'control' | 'to'>) => {
  let s = 0
  let p = c.from
  for (let i = 1; i <= 4000; i++) { const q = point(c, i / 4000); s += Math.hypot(q.x - p.x, q.y - p.y); p = q }
  return s
}

describe('dashed threads in pieces', () => {
  it('a sub-curve runs along the same curve', () => {
    const c = threadCurve({ x: 0, y: 0 }, { x: 900, y: 300 }, 2)
    const s = subCurve(c, 0.2, 0.7)
    for (const t of [0, 0.25, 0.5, 1]) {
      const a = point(s, t)
      const b = point(c, 0.2 + 0.5 * t)
      expect(a.x).toBeCloseTo(b.x, 6)
      expect(a.y).toBeCloseTo(b.y, 6)
    }
  })

  it('a short thread stays one path', () => {
    const c = threadCurve({ x: 0, y: 0 }, { x: 300, y: 40 })
    expect(dashPieces(c, THREAD_DASH)).toHaveLength(1)
    expect(dashPieces(c, THREAD_DASH)[0]!.offset).toBe(0)
  })

  it.each<[string, Dash, { x: number; y: number }]>([
    ['dashed across the board', THREAD_DASH, { x: 16000, y: 700 }],
    ['twine ply down a column', PLY_DASH, { x: 350, y: -12000 }],
    ['dashed, steep and short-ish', THREAD_DASH, { x: 900, y: 1400 }],
  ])('%s: pieces join end to end, cut in gaps, and carry the pattern on', (_name, dash, to) => {
    const c = threadCurve({ x: 100, y: 100 }, { x: 100 + to.x, y: 100 + to.y }, 1)
    const pieces = dashPieces(c, dash)
    expect(pieces.length).toBeGreaterThan(1)
    const curves = pieces.map((p) => parse(p.d))
    expect(curves[0]!.from.x).toBeCloseTo(c.from.x, 0)
    expect(curves.at(-1)!.to.y).toBeCloseTo(c.to.y, 0)
    const period = dash.on + dash.off
    let travelled = 0
    for (let i = 0; i < pieces.length; i++) {
      // A piece is drawn under its place along the thread, so a moved thread keeps its pieces' keys.
      expect(pieces[i]!.index).toBe(i)
      if (i > 0) expect(curves[i]!.from).toEqual(curves[i - 1]!.to)
      // Where the piece starts in the pattern is where the whole thread is at that length.
      expect(Math.abs(pieces[i]!.offset - (travelled % period))).toBeLessThan(0.25)
      // Every cut but the ends falls inside a gap, clear of the round caps.
      if (i > 0) expect(pieces[i]!.offset % period).toBeGreaterThan(dash.on + 0.4)
      travelled += length(curves[i]!)
      const box = pieces[i]!.box
      for (const t of [0, 0.5, 1]) {
        const p = point(curves[i]!, t)
        expect(p.x).toBeGreaterThanOrEqual(box.minX - 0.1)
        expect(p.x).toBeLessThanOrEqual(box.maxX + 0.1)
      }
    }
    expect(travelled).toBeCloseTo(length(c), -1)
  })
})
