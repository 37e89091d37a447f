import { describe, expect, it } from 'vitest'
import { nextBase, placeTiles, SCALE_HIGH, SCALE_LOW, TOP_TILE, VENEER_TILE } from '~/lib/board/veneerPlacement'

const scaleOf = (transform: string) => Number(/scale\(([^)]+)\)/.exec(transform)?.[1] ?? 1)
const shift = (transform: string) => (/translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(transform) ?? []).slice(1).map(Number)
/** Layer px of a `calc(P% + Lpx)` or `P%` length for a view of `view` px. */
const length = (css: string, view: number) => {
  const m = /^(?:calc\()?([\d.]+)%(?: \+ ([\d.e]+)px\))?$/.exec(css)
  if (!m) throw new Error(`not a length: ${css}`)
  return (Number(m[1]) / 100) * view + Number(m[2] ?? 0)
}

/** Layer px of the top light's height: a length, or `min(P%, Lpx)` (the image is one tile tall, transparent below). */
const rowHeight = (css: string, view: number) => {
  const m = /^min\(([\d.]+%), ([\d.e]+)px\)$/.exec(css)
  return m ? Math.min(length(m[1]!, view), Number(m[2])) : length(css, view)
}

describe('placeTiles', () => {
  const VIEW = { w: 1280, h: 800 }
  const views: [string, number, number, number, number | null][] = [
    ['at rest', 1234.5, 987, 0.4, null],
    ['at rest, negative offsets', -5000, -30, 1.7, null],
    ['zooming out, at the base', 300, 120, 0.4, 0.4],
    ['zooming out, near the low bound', 300, 120, 0.4 * SCALE_LOW * 1.01, 0.4],
    ['zooming in, near the high bound', -777, 55, 0.4 * SCALE_HIGH * 0.99, 0.4],
    ['far out', 91234, 40000, 0.05, 0.07],
  ]
  it.each(views)('draws the tile at the zoom shown, in the rest\'s phase (%s)', (_n, x, y, zoom, base) => {
    for (const [tile, row] of [[VENEER_TILE, false], [TOP_TILE, true]] as const) {
      const rest = placeTiles(tile, x, y, zoom, null, row)
      const p = placeTiles(tile, x, y, zoom, base, row)
      expect(p.size * scaleOf(p.transform)).toBeCloseTo(tile * zoom, 6)
      const [dx, dy] = shift(p.transform)
      const [rx, ry] = shift(rest.transform)
      expect(dx).toBeCloseTo(rx!, 6)
      expect(dy).toBeCloseTo(ry!, 6)
      // The layer, as shown, covers the view for any phase of its tiles.
      const s = scaleOf(p.transform)
      expect(length(p.width, VIEW.w) * s).toBeGreaterThanOrEqual(VIEW.w + tile * zoom - 1e-6)
      if (!row) expect(length(p.height, VIEW.h) * s).toBeGreaterThanOrEqual(VIEW.h + tile * zoom - 1e-6)
      else expect(rowHeight(p.height, VIEW.h) * s).toBeGreaterThanOrEqual(Math.min(VIEW.h, tile * zoom) - 1e-6)
    }
  })

  it('at rest is drawn at the zoom with no scale, as it always was', () => {
    expect(placeTiles(VENEER_TILE, 5000, 300, 0.5, null)).toEqual({ size: 1024, width: 'calc(100% + 1024px)', height: 'calc(100% + 1024px)', transform: 'translate(-904px, -300px)' })
    expect(placeTiles(TOP_TILE, 5000, 300, 0.5, null, true)).toEqual({ size: 512, width: 'calc(100% + 512px)', height: '100%', transform: 'translate(-392px, -300px)' })
  })

  it('keeps the drawn size for a zoom about the base, so only the layer\'s transform changes', () => {
    const a = placeTiles(VENEER_TILE, 10, 10, 0.4, 0.4)
    const b = placeTiles(VENEER_TILE, 30, 40, 0.33, 0.4)
    expect([b.size, b.width, b.height]).toEqual([a.size, a.width, a.height])
    expect(b.transform).not.toBe(a.transform)
  })
})

describe('nextBase', () => {
  it.each([
    ['none at rest', null, 0.3, null],
    ['kept within the bounds', 0.4, 0.4 * SCALE_LOW * 1.01, 0.4],
    ['kept zooming in within the bound', 0.4, 0.4 * SCALE_HIGH * 0.99, 0.4],
    ['moved to the zoom below the low bound', 0.4, 0.4 * SCALE_LOW * 0.99, 0.4 * SCALE_LOW * 0.99],
    ['moved to the zoom above the high bound', 0.4, 0.4 * SCALE_HIGH * 1.01, 0.4 * SCALE_HIGH * 1.01],
  ])('%s', (_n, base, zoom, want) => expect(nextBase(base, zoom)).toBe(want))

  it('keeps the scale within the bounds over a zoom a step at a time, out and back in', () => {
    let base: number | null = 1
    const zooms: number[] = []
    for (let z = 1; z > 0.02; z *= Math.exp(-0.08)) zooms.push(z)
    for (let z = 0.02; z < 5; z *= Math.exp(0.08)) zooms.push(z)
    let moves = 0
    for (const z of zooms) {
      const next = nextBase(base, z)
      if (next !== base) moves++
      base = next
      expect(z / base!).toBeGreaterThanOrEqual(SCALE_LOW)
      expect(z / base!).toBeLessThanOrEqual(SCALE_HIGH)
    }
    // The point of it: the tiles are drawn again at a small share of the steps.
    expect(moves).toBeLessThan(zooms.length / 4)
  })
})
