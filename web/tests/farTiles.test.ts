import { describe, expect, it } from 'vitest'
import { paintMarks, paintTile, type CanvasFrame, type FarMark, type Painter } from '../app/lib/board/farCanvas'
import { canvasFrame } from '../app/lib/board/farCanvas'
import { keepLeaving, MARK_REACH, markRect, PaintPace, sameFrame, tileShift, TILE_PX, TilePlan, TileProgress } from '../app/lib/board/farTiles'

const box = (id: string, x: number, y: number, extra: Partial<FarMark> = {}): FarMark => ({
  id, x, y, width: 200, height: 100, rotation: 0, scaleX: 1, scaleY: 1, head: null, body: { top: 0, height: 100, stock: id }, ...extra,
})
// 1,024 x 768 device px at a half device px per board px: four by three tiles of 256.
const frame: CanvasFrame = { x: -100, y: -100, width: 2048, height: 1536, scale: 0.5, pixelWidth: 1024, pixelHeight: 768 }
const tilesOf = (plan: TilePlan, id: string) => plan.tiles.flatMap((t, i) => (t.marks.some((m) => m.id === id) ? [i] : []))

describe('the tiles a mark reaches into', () => {
  it.each([
    // Box 200 x 100 at (400, 400): device (250..350, 250..300), with its reach 28 px more on each side.
    ['a box inside one tile, its shadow reaching the next ones', box('a', 400, 400), [0, 1, 4, 5]],
    ['a box well inside a tile', box('b', 500, 500), [5]],
    ['a box on the canvas\'s far corner', box('c', 1800, 1300), [11]],
    // Turned a quarter about its corner, it lies left of and below it.
    ['a turned box', box('d', 1400, 200, { rotation: 90, width: 600 }), [2, 3, 6, 7]],
    ['a box scaled to twice its width', box('e', 560, 560, { scaleX: 2 }), [5, 6]],
    ['a box off the canvas', box('f', 5000, 5000), []],
  ] as const)('%s', (_n, m, want) => {
    const plan = new TilePlan(frame, [m])
    expect(tilesOf(plan, m.id)).toEqual(want)
    expect(plan.reachOf(m)).toBe(want.length)
  })
  it('a mark\'s rect holds its box with its reach, in device px', () => {
    expect(markRect(box('a', 400, 400), frame)).toEqual({ minX: 250 - MARK_REACH / 2, minY: 250 - MARK_REACH / 2, maxX: 350 + MARK_REACH / 2, maxY: 300 + MARK_REACH / 2 })
  })
  it('the tiles at the canvas\'s right and bottom edges are cut to it', () => {
    const plan = new TilePlan({ ...frame, pixelWidth: 1000, pixelHeight: 700 }, [])
    expect(plan.tiles.at(-1)).toMatchObject({ x: 768, y: 512, width: 232, height: 188 })
  })
})

describe('the order and share of painting', () => {
  // One mark per tile, in the middle of each.
  const marks = Array.from({ length: 12 }, (_, i) => box(`m${i}`, -100 + (i % 4) * 512 + 200, -100 + Math.floor(i / 4) * 512 + 200))
  const plan = new TilePlan(frame, marks)

  it.each([
    ['from the centre of the canvas, nearest first', { x: 512, y: 384 }, 4, [5, 6, 1, 2]],
    ['from a corner', { x: 0, y: 0 }, 3, [0, 1, 4]],
    ['at least one tile on a budget smaller than it', { x: 900, y: 700 }, 0, [11]],
  ] as const)('%s', (_n, at, budget, want) => expect(new TileProgress(plan).next(at, budget)).toEqual(want))

  it('a tile counts every mark reaching into it against the budget', () => {
    const crowded = new TilePlan(frame, [box('a', 0, 0), box('b', 10, 10), box('c', 20, 20), box('far', 1800, 1300)])
    const p = new TileProgress(crowded)
    expect(p.next({ x: 0, y: 0 }, 3)).toEqual([0])
    expect(p.next({ x: 0, y: 0 }, 100)).toHaveLength(12)
  })

  it('painted tiles are not given again, and the canvas is done once every tile is painted', () => {
    const p = new TileProgress(plan)
    const seen: number[] = []
    for (let round = 0; round < 20 && !p.done; round++) for (const t of p.next({ x: 512, y: 384 }, 3)) { seen.push(t); p.painted(t) }
    expect([...seen].sort((a, b) => a - b)).toEqual([...Array(12).keys()])
    expect(p.done).toBe(true)
  })
})

// A painter onto a grid of device px that keeps, per px, the stock last filled there (axis-aligned fills only).
function raster(w: number, h: number) {
  const px: string[] = new Array(w * h).fill('')
  let m = [1, 0, 0, 1, 0, 0]
  let clip: [number, number, number, number] = [0, 0, w, h]
  let path: [number, number, number, number] = [0, 0, w, h]
  const stack: { m: number[]; clip: typeof clip }[] = []
  const fill = (x: number, y: number, fw: number, fh: number, v: string) => {
    const x0 = m[0]! * x + m[4]!
    const y0 = m[3]! * y + m[5]!
    const x1 = x0 + m[0]! * fw
    const y1 = y0 + m[3]! * fh
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) {
      const cx = i + 0.5
      const cy = j + 0.5
      if (cx >= Math.max(x0, clip[0]) && cx < Math.min(x1, clip[2]) && cy >= Math.max(y0, clip[1]) && cy < Math.min(y1, clip[3])) px[j * w + i] = v
    }
  }
  const p: Painter = {
    fillStyle: null,
    setTransform: (...a) => { m = a },
    transform: (a, b, c, d, e, f) => { m = [m[0]! * a, 0, 0, m[3]! * d, m[0]! * e + m[4]!, m[3]! * f + m[5]!]; void b; void c },
    clearRect: (x, y, cw, ch) => fill(x, y, cw, ch, ''),
    fillRect: (x, y, fw, fh) => fill(x, y, fw, fh, String(p.fillStyle)),
    save: () => { stack.push({ m, clip }) },
    restore: () => { const s = stack.pop()!; m = s.m; clip = s.clip },
    beginPath: () => {},
    rect: (x, y, rw, rh) => { path = [m[0]! * x + m[4]!, m[3]! * y + m[5]!, m[0]! * (x + rw) + m[4]!, m[3]! * (y + rh) + m[5]!] },
    clip: () => { clip = [Math.max(clip[0], path[0]), Math.max(clip[1], path[1]), Math.min(clip[2], path[2]), Math.min(clip[3], path[3])] },
  }
  return { p, px }
}

describe('painting tile by tile', () => {
  const small: CanvasFrame = { x: 0, y: 0, width: 96, height: 64, scale: 1, pixelWidth: 96, pixelHeight: 64 }
  const look = { tint: (c: string) => c, stock: (n: string) => n, paper: () => null }
  // Overlapping boxes across tile edges (16 px tiles), one with a head.
  const marks = [
    box('a', 5, 5, { width: 40, height: 30 }),
    box('b', 20, 12, { width: 50, height: 40, head: { height: 6, tint: 'head' }, body: { top: 6, height: 34, stock: 'b' } }),
    box('c', 60, 2, { width: 30, height: 58 }),
  ]

  it.each([
    ['nearest the centre first', { x: 48, y: 32 }],
    ['from a corner', { x: 0, y: 0 }],
    ['from outside the canvas', { x: -500, y: 900 }],
  ] as const)('gives the pixels of one pass, whatever the order: %s', (_n, at) => {
    const whole = raster(96, 64)
    paintMarks(whole.p, small, marks, look)
    const tiled = raster(96, 64)
    const p = new TileProgress(new TilePlan(small, marks, 16))
    for (let round = 0; round < 100 && !p.done; round++) for (const t of p.next(at, 2)) { paintTile(tiled.p, small, p.plan.tiles[t]!, look); p.painted(t) }
    expect(p.done).toBe(true)
    expect(tiled.px).toEqual(whole.px)
    expect(new Set(whole.px)).toEqual(new Set(['', 'a', 'b', 'head', 'c']))
  })

  it('a changed mark paints its tiles again, clearing what it covered', () => {
    const tiled = raster(96, 64)
    const p = new TileProgress(new TilePlan(small, marks, 16))
    for (let round = 0; round < 100 && !p.done; round++) for (const t of p.next({ x: 0, y: 0 }, 100)) { paintTile(tiled.p, small, p.plan.tiles[t]!, look); p.painted(t) }
    const moved = [marks[0]!, box('b', 24, 30, { width: 20, height: 20 }), marks[2]!]
    p.rebase(moved)
    for (let round = 0; round < 100 && !p.done; round++) for (const t of p.next({ x: 0, y: 0 }, 100)) { paintTile(tiled.p, small, p.plan.tiles[t]!, look); p.painted(t) }
    const whole = raster(96, 64)
    paintMarks(whole.p, small, moved, look)
    expect(tiled.px).toEqual(whole.px)
  })
})

describe('which records the canvas shows while it is painted', () => {
  const a = box('a', 400, 400)
  const b = box('b', 1400, 1000)
  const paintAll = (p: TileProgress) => { for (let r = 0; r < 50 && !p.done; r++) for (const t of p.next({ x: 0, y: 0 }, 1000)) p.painted(t) }

  it('a record is shown only once every tile it reaches into is painted', () => {
    const p = new TileProgress(new TilePlan(frame, [a, b]))
    expect([p.blank, p.shown('a'), p.shown('b')]).toEqual([true, false, false])
    const order = [0, 1, 4, 5]
    for (const t of order.slice(0, 3)) p.painted(t)
    expect([p.blank, p.shown('a')]).toEqual([false, false])
    p.painted(order[3]!)
    expect([p.shown('a'), p.shown('b'), p.shown('nobody')]).toEqual([true, false, false])
  })

  it('new marks on the same frame paint again only the tiles whose marks changed; the others stay shown', () => {
    const p = new TileProgress(new TilePlan(frame, [a, b]))
    paintAll(p)
    const c = box('c', 1800, 100)
    p.rebase([a, b, c])
    expect(p.next({ x: 0, y: 0 }, 1000).sort((x, y) => x - y)).toEqual(tilesOf(p.plan, 'c'))
    expect([p.done, p.shown('a'), p.shown('b'), p.shown('c')]).toEqual([false, true, true, false])
    paintAll(p)
    expect(p.shown('c')).toBe(true)
    // A moved record is a new mark: not shown at its new place until its tiles are painted again.
    const b2 = { ...b, x: 1500 }
    p.rebase([a, b2, c])
    expect(p.shown('b')).toBe(false)
    expect(p.shown('a')).toBe(true)
    // Taking the same marks again paints nothing.
    paintAll(p)
    p.rebase([a, b2, c])
    expect(p.done).toBe(true)
  })

  it('painting everything again keeps what the pixels show shown meanwhile', () => {
    const p = new TileProgress(new TilePlan(frame, [a]))
    paintAll(p)
    p.invalidate()
    expect([p.done, p.shown('a'), p.next({ x: 0, y: 0 }, 1000).length]).toEqual([false, true, 12])
  })

  it('a record off the canvas counts as shown', () => {
    const p = new TileProgress(new TilePlan(frame, [box('off', 9000, 9000)]))
    expect(p.shown('off')).toBe(true)
  })
})

describe('elements leaving for the canvas', () => {
  it.each([
    ['none shown yet: all stay', ['a', 'b', 'c'], [], 10, ['a', 'b', 'c'], 0],
    ['shown ones leave, the rest stay', ['a', 'b', 'c'], ['a', 'c'], 10, ['b'], 2],
    ['past the slice, shown ones stay too', ['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd'], 2, ['c', 'd'], 2],
    ['a slice of none keeps them all', ['a'], ['a'], 0, ['a'], 0],
  ] as const)('%s', (_n, leaving, shown, slice, kept, left) => {
    const r = keepLeaving(leaving, (id) => (shown as readonly string[]).includes(id), slice)
    expect([[...r.kept], r.left]).toEqual([kept, left])
  })
})

describe('frames of one canvas', () => {
  it.each([
    ['the same', {}, true],
    ['moved', { x: 0 }, false],
    ['another scale', { scale: 0.25, pixelWidth: 512, pixelHeight: 384 }, false],
    ['another size', { pixelWidth: 1000 }, false],
  ] as const)('%s: %s', (_n, change, want) => expect(sameFrame(frame, { ...frame, ...change })).toBe(want))
  it('no frame is not a frame of anything', () => expect(sameFrame(null, frame)).toBe(false))
})

describe('a drawn area moved at the same zoom', () => {
  const area = { minX: 0, minY: 0, maxX: 4000, maxY: 3000 }
  const at = (dx: number, dy: number) => canvasFrame({ minX: area.minX + dx, minY: area.minY + dy, maxX: area.maxX + dx, maxY: area.maxY + dy }, 0.12, 1)
  const f0 = at(0, 0)
  const tileBoard = TILE_PX / f0.scale

  it.each([
    ['a little, inside the same tiles', 10, 10, { di: 0, dj: 0 }],
    ['right by two tiles', 2 * tileBoard + 5, 0, { di: -2, dj: 0 }],
    ['up and left by one tile', -tileBoard, -tileBoard, { di: 1, dj: 1 }],
    ['by more than the canvas', 100 * tileBoard, 0, null],
  ] as const)('moved %s: the pixels move by whole tiles', (_n, dx, dy, want) => expect(tileShift(f0, at(dx, dy))).toEqual(want))
  it('another zoom band or size is no move', () => {
    expect(tileShift(f0, canvasFrame(area, 0.06, 1))).toBeNull()
    expect(tileShift(f0, canvasFrame({ ...area, maxX: 9000 }, 0.12, 1))).toBeNull()
    expect(tileShift(null, f0)).toBeNull()
  })

  it('tiles moved keep what they show, tiles moved in are painted, and a record is shown only where all its tiles are', () => {
    const frame = { x: 0, y: 0, width: 1024, height: 768, scale: 1, pixelWidth: 1024, pixelHeight: 768 }
    // One box inside tile (1, 1), one across tiles 2 and 3 of the top row.
    const inner = box('inner', 300, 300, { width: 100, height: 100 })
    const across = box('across', 700, 100, { width: 150, height: 40 })
    const p = new TileProgress(new TilePlan(frame, [inner, across]))
    for (let r = 0; r < 50 && !p.done; r++) for (const t of p.next({ x: 0, y: 0 }, 1000)) p.painted(t)
    // The area moves right by one tile: the canvas's pixels move one tile left.
    const moved = { ...frame, x: 256 }
    p.shift(moved, [inner, across, box('new', 1100, 500, { width: 50, height: 50 })], -1, 0)
    expect([p.shown('inner'), p.shown('across'), p.shown('new')]).toEqual([true, true, false])
    // Only the column moved in is painted again.
    const again = p.next({ x: 0, y: 0 }, 1000).sort((a, b) => a - b)
    expect(again).toEqual([3, 7, 11])
    for (const t of again) p.painted(t)
    expect([p.done, p.shown('new')]).toEqual([true, true])
  })
})

describe('PaintPace', () => {
  it.each([
    // [what the frames before spent: marks, ms], budget next
    [[], 240],
    [[[240, 4]], 240],            // cheap marks: the most a frame takes
    [[[240, 24]], 80],            // 0.1 ms a mark: 8 ms of them
    [[[100, 100]], 40],           // dear marks: never below the least
    [[[240, 24], [80, 24]], 40],  // the cost of the last frames, averaged: (0.1 + 0.3) / 2 a mark
    [[[0, 50]], 240],             // a frame that painted nothing says nothing
  ] as [[number, number][], number][])('after %j paints %i marks', (frames, budget) => {
    const pace = new PaintPace()
    for (const [marks, ms] of frames) pace.spent(marks, ms)
    expect(pace.budget()).toBe(budget)
  })
})
