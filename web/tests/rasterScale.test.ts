import { describe, expect, it } from 'vitest'
import { drawnAt, RASTER_FALL, RasterScale } from '~/lib/board/rasterScale'

describe('RasterScale', () => {
  const run = (first: number, zooms: number[]) => { const r = new RasterScale(first); return zooms.map((z) => r.step(z)) }

  it.each([
    ['a small zoom out keeps the scale', 1, [0.9, 0.7, 0.51], [false, false, false]],
    ['below half the first scale it rescales once, then again below half of that', 1, [0.6, 0.45, 0.3, 0.24, 0.2], [false, true, false, false, true]],
    ['first shown far out, half of that', 0.4, [0.3, 0.21, 0.19, 0.12, 0.09], [false, false, true, false, true]],
    ['zooming in and out above the rescale keeps it', 1, [0.4, 0.3, 0.35, 0.25], [true, false, false, false]],
    ['back in past the rescale that zoom counts, once the zoom falls', 1, [0.4, 0.45, 0.6, 0.29], [true, false, false, true]],
    ['a rising zoom never rescales', 1, [0.4, 0.3, 0.35, 0.42, 0.46], [true, false, false, false, false]],
  ])('%s', (_name, first, zooms, want) => expect(run(first as number, zooms as number[])).toEqual(want))

  it('never lets the shown zoom fall below the raster scale by more than the bound', () => {
    const r = new RasterScale(0.5)
    let at = 0.5
    for (let z = 0.5; z > 0.02; z *= Math.exp(-0.08)) {
      if (r.step(z)) at = z
      expect(at / z).toBeLessThanOrEqual(RASTER_FALL)
    }
  })
})

describe('drawnAt', () => {
  it.each([
    [1, 1], [2.5, 1], [0.99, 1], [0.5, 0.5], [0.4, 0.5], [0.26, 0.5], [0.25, 0.25], [0.24, 0.25], [0.13, 0.25], [0.12, 0.125], [0.02, 0.03125],
    [0, 1], [Number.NaN, 1],
  ])('at the zoom %s the stand-in draws at %s', (zoom, want) => expect(drawnAt(zoom)).toBe(want))

  // Shown at a half to 1 of its own space, a transform-hinted layer is rastered at 1 of it: never more than twice
  // the zoom across, never below it.
  it('keeps the layer shown between a half and 1 of its drawn scale over a zoom out and back in', () => {
    const zooms: number[] = []
    for (let z = 0.5; z > 0.01; z *= Math.exp(-0.08)) zooms.push(z)
    for (const z of [...zooms, ...zooms.reverse()]) {
      const ratio = z / drawnAt(z)
      expect(ratio, `at ${z}`).toBeGreaterThan(0.5)
      expect(ratio, `at ${z}`).toBeLessThanOrEqual(1)
    }
  })
})
