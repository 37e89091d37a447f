import { describe, expect, it } from 'vitest'
import {
  cameraArea, chaseTarget, clampViewport, coastStep, contentBounds, drawnBounds, edgeFactor, edgePanStep, edgeTick, fitViewport,
  flightPath, frameInsets, isTrackpadPinch, leftAligned, minZoom, normalizeWheel, paintedBounds, pinchTo, publishedView,
  recordPlacement, releaseVelocity, snapPosition, toScreen, toWorld, wheelZoom, zoomAround, type Viewport,
} from '../app/lib/board/camera'

const v = (x: number, y: number, zoom: number): Viewport => ({ x, y, zoom })

describe('board and screen points', () => {
  it.each([
    [v(0, 0, 1), 10, 20, 10, 20],
    [v(100, 50, 2), 0, 0, 50, 25],
    [v(-40, 0, 0.5), 60, 30, 40, 60],
  ])('toWorld and toScreen invert each other at %o', (vp, sx, sy, wx, wy) => {
    expect(toWorld(vp, sx, sy)).toEqual({ x: wx, y: wy })
    expect(toScreen(vp, wx, wy)).toEqual({ x: sx, y: sy })
  })

  it.each([
    [9, 9, true, 0, 0], [10, 10, true, 20, 20], [31, -15, true, 40, 0], [-29, -31, true, -20, 0], [7.5, -3, false, 7.5, 0],
  ])('snapPosition(%d, %d, %s) = (%d, %d)', (x, y, snap, ex, ey) => {
    expect(snapPosition(x, y, snap)).toEqual({ x: ex, y: ey })
  })
})

describe('camera area and zoom limits', () => {
  it('an empty board in 800 x 600 zooms out to 800 / 1800', () => {
    const area = cameraArea(800, 600, null)!
    expect(area).toEqual({ minX: -600, maxX: 1200, minY: 0, maxY: 900 })
    expect(minZoom(area, 800, 600)).toBeCloseTo(0.4444, 4)
  })

  it('never zooms out below 0.1 however large the area', () => {
    const area = cameraArea(800, 600, { minX: -100000, minY: 0, maxX: 100000, maxY: 100000 })
    expect(minZoom(area, 800, 600)).toBe(0.1)
  })

  it.each([
    ['above the top', v(0, -50, 1), false, { x: 0, y: 0 }],
    ['past the left, no allowance', v(-900, 0, 1), false, { x: -600, y: 0 }],
    ['past the left, with allowance', v(-900, 0, 1), true, { x: -720, y: 0 }],
    ['past the right, with allowance', v(900, 0, 1), true, { x: 520, y: 0 }],
    ['past the bottom, with allowance', v(0, 900, 1), true, { x: 0, y: 420 }],
    ['above the top even with allowance', v(0, -30, 1), true, { x: 0, y: 0 }],
  ])('clamps %s', (_n, vp, over, want) => {
    const area = cameraArea(800, 600, null)
    const c = clampViewport(vp, area, 800, 600, over)
    expect({ x: c.x, y: c.y }).toEqual(want)
  })

  it('centres an area narrower than the screen and keeps it at the top', () => {
    const area = { minX: 0, maxX: 400, minY: 0, maxY: 300 }
    expect(clampViewport(v(123, 77, 1), area, 800, 600)).toEqual({ x: -200, y: 0, zoom: 1 })
  })
})

describe('wheel and pinch', () => {
  it.each([
    [{ deltaX: 0, deltaY: 3, deltaMode: 1, shiftKey: false }, { dx: 0, dy: 48 }],
    [{ deltaX: 0, deltaY: 1, deltaMode: 2, shiftKey: false }, { dx: 0, dy: 400 }],
    [{ deltaX: 0, deltaY: 10, deltaMode: 0, shiftKey: true }, { dx: 10, dy: 0 }],
    [{ deltaX: 4, deltaY: 10, deltaMode: 0, shiftKey: true }, { dx: 4, dy: 10 }],
  ])('normalises %o', (e, want) => {
    expect(normalizeWheel({ ...e, ctrlKey: false, metaKey: false })).toEqual(want)
  })

  it.each([
    [true, false, 0, 10, true], [true, false, 0, 60, false], [true, true, 0, 10, false], [true, false, 1, 10, false], [false, false, 0, 10, false],
  ])('ctrl %s meta %s mode %d delta %d is a trackpad pinch: %s', (ctrlKey, metaKey, deltaMode, deltaY, want) => {
    expect(isTrackpadPinch({ ctrlKey, metaKey, deltaMode, deltaY, deltaX: 0, shiftKey: false })).toBe(want)
  })

  it('wheel zoom is capped per step and speeds up above 100 %', () => {
    expect(wheelZoom(1, 1000, false)).toBeCloseTo(Math.exp(-0.12), 10)
    expect(wheelZoom(1, -5, true)).toBeCloseTo(Math.exp(0.05), 10)
    const atTwo = Math.log(wheelZoom(2, -100, false) / 2)
    expect(atTwo).toBeCloseTo(0.12 * (1 + Math.log10(2)), 10)
  })

  it('zooming keeps the board point under the pointer', () => {
    const before = v(100, 40, 1)
    const after = zoomAround(before, 300, 200, 2.5)
    expect(toWorld(after, 300, 200)).toEqual(toWorld(before, 300, 200))
  })

  it('pinchTo zooms about the anchor and holds the zoom within the limits', () => {
    const area = cameraArea(800, 600, null)
    const p = pinchTo({ x: 100, y: 100 }, { x: 400, y: 300 }, 2, 1, area, 800, 600)
    expect(p).toEqual({ x: -200, y: -100, zoom: 2 })
    expect(pinchTo({ x: 0, y: 0 }, { x: 0, y: 0 }, 100, 1, area, 800, 600).zoom).toBe(5)
  })
})

describe('fitting and flights', () => {
  it('frame all on one small note shows it at 100 %, centred in the room left by the insets', () => {
    const b = { minX: 1000, minY: 500, maxX: 1200, maxY: 650 }
    const area = cameraArea(1280, 800, { minX: 360, minY: 0, maxX: 1840, maxY: 1050 })
    const f = fitViewport(b, 1280, 800, v(0, 0, 1), area, { insets: { top: 80, right: 80, bottom: 80, left: 80 } })!
    expect(f.zoom).toBe(1)
    expect(toScreen(f, 1100, 575)).toEqual({ x: 640, y: 400 })
  })

  it('scale-down never zooms in; plain fit may up to 5', () => {
    const b = { minX: 0, minY: 0, maxX: 100, maxY: 100 }
    expect(fitViewport(b, 1000, 1000, v(0, 0, 1), null, { mode: 'scale-down' })!.zoom).toBe(1)
    expect(fitViewport(b, 1000, 1000, v(0, 0, 1), null, { mode: 'fit' })!.zoom).toBe(5)
    expect(fitViewport(b, 1000, 1000, v(0, 0, 0.7), null, { mode: 'none' })!.zoom).toBe(0.7)
    expect(fitViewport({ minX: 0, minY: 0, maxX: 0, maxY: 10 }, 1000, 1000, v(0, 0, 1), null)).toBeNull()
  })

  it('a board of only its card opens with the card 80 px from the left at 100 %', () => {
    const card = { minX: 120, minY: 360, maxX: 400, maxY: 550 }
    const area = cameraArea(1280, 800, { minX: -520, minY: 0, maxX: 1040, maxY: 950 })
    const p = leftAligned(card, 1280, 800, area)!
    expect(p.zoom).toBe(1)
    expect(toScreen(p, 120, 360).x).toBe(80)
    expect(p.y).toBe(0)
  })

  it('insets are scaled down to a third of the container', () => {
    expect(frameInsets(80, 60, 1280, 800)).toEqual({ top: 140, right: 80, bottom: 80, left: 80 })
    const small = frameInsets(80, 0, 300, 300)
    expect(small.left + small.right).toBeCloseTo(100, 10)
    expect(small.top + small.bottom).toBeCloseTo(100, 10)
    // On a phone the chrome's two rows stay clear; only the base insets give way.
    const phone = frameInsets(80, 226, 390, 844)
    expect(phone.top - phone.bottom).toBeCloseTo(226, 10)
    expect(phone.bottom).toBe(80)
    expect(phone.left + phone.right).toBeCloseTo(130, 10)
  })

  it('lets the board\'s top edge rest under the chrome, never higher', () => {
    const area = { ...cameraArea(390, 844, { minX: 0, minY: 0, maxX: 4000, maxY: 3000 })!, chromeTop: 200 }
    expect(clampViewport(v(0, -500, 0.2), area, 390, 844).y).toBe(-200)
    expect(clampViewport(v(0, -150, 1), area, 390, 844).y).toBe(-150)
    // The bottom limit is where it was: the area's end at the screen's bottom.
    expect(clampViewport(v(0, 5000, 1), area, 390, 844).y).toBe(3000 - 844)
  })

  it('a flight starts and ends at its views and lasts 220 to 650 ms', () => {
    const from = v(0, 0, 1)
    const to = v(8000, 4000, 2)
    const f = flightPath(from, to, 1000, 800)!
    expect(f.durationMs).toBeGreaterThanOrEqual(220)
    expect(f.durationMs).toBeLessThanOrEqual(650)
    const start = f.at(0)
    expect(start.x).toBeCloseTo(0, 6); expect(start.y).toBeCloseTo(0, 6); expect(start.zoom).toBeCloseTo(1, 6)
    expect(f.at(1)).toEqual(to)
    // It zooms out on the way.
    expect(f.at(0.5).zoom).toBeLessThan(1)
  })

  it('a flight between views with the same centre is a pure zoom', () => {
    const f = flightPath(v(0, 0, 1), v(500, 400, 2), 1000, 800)!
    const mid = f.at(0.5)
    expect(toWorld(mid, 500, 400).x).toBeCloseTo(500, 6)
    expect(flightPath(v(0, 0, 0), v(0, 0, 1), 1000, 800)).toBeNull()
  })
})

describe('coasting', () => {
  it.each([
    [null, 0, null], [{ x: 1, y: 0 }, 120, null], [{ x: 0.05, y: 0 }, 10, null],
    [{ x: 1, y: 0 }, 10, { x: 1, y: 0 }], [{ x: 6, y: 8 }, 10, { x: 1.8, y: 2.4 }],
  ])('release velocity %o after %d ms is %o', (vel, age, want) => {
    const r = releaseVelocity(vel, age)
    if (want === null) expect(r).toBeNull()
    else { expect(r!.x).toBeCloseTo(want.x, 10); expect(r!.y).toBeCloseTo(want.y, 10) }
  })

  it('one 16 ms frame moves by velocity x 16 and slows by the friction', () => {
    const s = coastStep({ x: 1, y: 0 }, 16, false)
    expect(s.velocity.x).toBeCloseTo(0.92, 10)
    expect(s.dx).toBeCloseTo((16 / Math.log(1 / 0.92)) * 0.08, 10)
    expect(coastStep({ x: 1, y: 0 }, 16, true).velocity.x).toBeCloseTo(0.5, 10)
  })
})

describe('edge auto-pan', () => {
  it.each([
    [20, 1000, 56, -36 / 56], [980, 1000, 56, 36 / 56], [500, 1000, 56, 0], [0, 1000, 56, -1], [10, 100, 56, 0],
  ])('factor at %d of %d with band %d', (pos, size, band, want) => {
    expect(edgeFactor(pos, size, band)).toBeCloseTo(want, 10)
  })

  it('waits 160 ms, then rises over 200 ms to factor x 900 px/s', () => {
    const f = 36 / 56
    expect(edgePanStep(f, 150, 16)).toBe(0)
    expect(edgePanStep(f, 260, 1000)).toBeCloseTo(f * 900 * 0.125, 6)
    expect(edgePanStep(f, 360, 1000)).toBeCloseTo(578.57, 1)
  })
})

describe('culling and ticks', () => {
  it('painted bounds move in coarse steps', () => {
    const a = paintedBounds(v(0, 0, 1), 800, 600)
    const b = paintedBounds(v(3, 5, 1), 800, 600)
    expect(b).toEqual(a)
    expect(a.minX).toBeLessThanOrEqual(-200)
    expect(a.maxX).toBeGreaterThanOrEqual(1000)
    expect(Math.abs(a.minX % 64)).toBe(0)
  })

  it('a rotated record is culled by its rotated box', () => {
    const b = drawnBounds({ x: 0, y: 0, width: 100, height: 100, rotation: 90 })
    expect(b.minX).toBeCloseTo(-100, 6)
    expect(b.maxX).toBeCloseTo(0, 6)
    expect(contentBounds([{ x: 0, y: 0, width: 10, height: 10, scaleX: 2 }, { x: 50, y: 5, width: 10, height: 10 }])).toEqual({ minX: 0, minY: 0, maxX: 60, maxY: 15 })
  })

  it.each([
    [0, 500, 1000, null], [-500, 500, 1000, { start: 500, length: 500 }], [-10000, 10000, 100, { start: 50, length: 24 }], [0, 0, 100, null],
  ])('tick for content %d..%d on %d px', (s0, s1, n, want) => {
    expect(edgeTick(s0, s1, n)).toEqual(want)
  })
})

describe('placing records in the world layer', () => {
  it.each([
    [{ x: 40, y: 60, width: 200, height: 150 }, { left: '40px', top: '60px' }],
    [{ x: 40, y: 60, width: 200, height: 150, rotation: 0, scaleX: 1, scaleY: 1 }, { left: '40px', top: '60px' }],
    [{ x: -20, y: 0, width: 200, height: 150, rotation: -1.25 }, { left: '-20px', top: '0px', transform: 'rotate(-1.25deg) scale(1, 1)' }],
    [{ x: 0, y: 0, width: 200, height: 150, scaleX: 2 }, { left: '0px', top: '0px', transform: 'rotate(0deg) scale(2, 1)' }],
  ])('%o is placed by %o', (box, want) => {
    expect(recordPlacement(box)).toEqual(want)
  })
})

describe('following', () => {
  it.each([
    [{ x: 500, y: 400, zoom: 0.05 }, 0.1], [{ x: 500, y: 400, zoom: 8 }, 5], [{ x: 500, y: 400, zoom: 2 }, 2],
  ])('a published view %o is followed at zoom %d, centred', (view, zoom) => {
    const t = chaseTarget(view, 1000, 800)
    expect(t.zoom).toBe(zoom)
    if (view.y * zoom >= 400) expect(toWorld(t, 500, 400).x).toBeCloseTo(500, 6)
  })

  it('publishes its centre rounded, and nothing without a size', () => {
    expect(publishedView(v(100.04, 0.06, 1.000004), 1000, 800)).toEqual({ x: 600, y: 400.1, zoom: 1 })
    expect(publishedView(v(0, 0, 1), 0, 800)).toBeNull()
  })
})
