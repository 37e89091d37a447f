import { describe, expect, it } from 'vitest'
import { RASTER_FALL, RasterScale } from '~/lib/board/rasterScale'

describe('RasterScale', () => {
  const run = (zooms: number[]) => { const r = new RasterScale(); return zooms.map((z) => r.step(z)) }

  it.each([
    ['a small zoom out keeps the scale', [0.9, 0.7, 0.51], [false, false, false]],
    ['below half the page scale it rescales once, then again below half of that', [0.6, 0.45, 0.3, 0.24, 0.2], [false, true, false, false, true]],
    ['zooming in and out above the rescale keeps it', [0.4, 0.3, 0.35, 0.25], [true, false, false, false]],
    ['back in past the rescale the page scale counts again, once the zoom falls', [0.4, 0.45, 0.6, 0.49], [true, false, false, true]],
    ['a rising zoom never rescales', [0.4, 0.3, 0.35, 0.42, 0.46], [true, false, false, false, false]],
    ['zoomed in past the page scale, half of that zoom', [2, 1.2, 0.99], [false, false, true]],
  ])('%s', (_name, zooms, want) => expect(run(zooms as number[])).toEqual(want))

  it('never lets the shown zoom fall below the raster scale by more than the bound', () => {
    const r = new RasterScale()
    let at = 1
    for (let z = 1; z > 0.02; z *= Math.exp(-0.08)) {
      if (r.step(z)) at = z
      expect(at / z).toBeLessThanOrEqual(RASTER_FALL)
    }
  })
})
