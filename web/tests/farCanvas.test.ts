import { describe, expect, it } from 'vitest'
import {
  canvasFrame, centredTile, FAR_HEAD_PX, farMark, gradientStops, markAt, MAX_CANVAS_PIXELS, NoteBlanks, paintMarks, paintsFar, scaleBand, TILE_PX,
  type FarMark, type Painter,
} from '../app/lib/board/farCanvas'

const box = (id: string, x: number, y: number, extra: Partial<FarMark> = {}): FarMark => ({
  id, x, y, width: 200, height: 100, rotation: 0, scaleX: 1, scaleY: 1, head: null, body: { top: 0, height: 100, stock: 'white' }, ...extra,
})

describe('which records the far canvas paints', () => {
  it.each([
    ['text', 'far', 'far', false, true],
    ['poll', 'far', 'far', false, true],
    ['todo', 'far', 'far', false, true],
    ['text', 'full', 'far', false, false],
    ['text', 'far', 'far', true, false],
    // A label keeps its whole face and is painted with it; an event its far face (its page), once the board is far.
    ['label', 'full', 'far', false, true],
    ['label', 'full', 'full', false, false],
    ['label', 'full', 'far', true, false],
    ['event', 'far', 'far', false, true],
    ['event', 'far', 'full', false, false],
    ['event', 'full', 'far', false, false],
    ['image', 'far', 'far', false, false],
    ['image', 'full', 'far', false, false],
  ] as const)('%s in its %s face, the board %s, search hit %s: %s', (kind, face, board, hit, want) => expect(paintsFar(kind, face, board, hit)).toBe(want))
})

describe('a far face laid out as its element', () => {
  const rec = { id: 'n1', type: 'text', x: 10, y: 20, width: 240, height: 160 }
  it.each([
    ['a note with text and no heading: its body alone', rec, false, null, { top: 0, height: 160, stock: 'white' }],
    ['a blank note: head over body', rec, true, FAR_HEAD_PX.note, { top: FAR_HEAD_PX.note, height: 160 - FAR_HEAD_PX.note!, stock: 'white' }],
    ['a headed note without text: its head alone', { ...rec, heading: 'Leads' }, true, FAR_HEAD_PX.note, null],
    ['a poll: its taller head over lavender', { ...rec, type: 'poll' }, true, 36, { top: 36, height: 124, stock: 'lavender' }],
    ['a to-do list shorter than its head: the head alone', { ...rec, type: 'todo', height: 30 }, true, 36, null],
  ] as const)('%s', (_n, r, blank, head, body) => {
    const m = farMark(r, blank)
    expect(m.head?.height ?? null).toBe(head)
    expect(m.body).toEqual(body)
    expect([m.x, m.y, m.width, m.height]).toEqual([r.x, r.y, r.width, r.height])
  })
  it('a note head takes its own tint, a poll the style sheet\'s', () => {
    expect(farMark({ ...rec, type: 'poll' }, true).head!.tint).toBe('var(--tint-poll)')
    expect(farMark(rec, true).head!.tint).toMatch(/^hsl\(/)
  })
})

describe('what lies under a point', () => {
  const marks = [
    box('low', 0, 0),
    box('high', 150, 50),
    box('turned', 1000, 0, { rotation: 90 }),
    box('scaled', 0, 500, { scaleX: 2, scaleY: 0.5 }),
  ]
  it.each([
    ['inside one', { x: 10, y: 10 }, 'low'],
    ['where two overlap, the one on top', { x: 180, y: 80 }, 'high'],
    ['between them', { x: 500, y: 300 }, null],
    // Turned a quarter about its top-left corner, the box lies left of and below it.
    ['inside a turned box', { x: 950, y: 150 }, 'turned'],
    ['where the turned box was before its turn', { x: 1100, y: 50 }, null],
    ['inside a scaled box, past its unscaled width', { x: 350, y: 520 }, 'scaled'],
    ['below a box scaled to half its height', { x: 50, y: 570 }, null],
  ] as const)('%s', (_n, p, want) => expect(markAt(marks, p)?.id ?? null).toBe(want))
})

describe('the canvas frame', () => {
  const area = { minX: -1000, minY: -500, maxX: 9000, maxY: 7000 }
  it.each([0.05, 0.07, 0.1, 0.12, 0.149])('at zoom %s it is drawn at least as fine as shown, and at most a half octave finer', (zoom) => {
    for (const dpr of [1, 2]) {
      const s = scaleBand(zoom, dpr)
      expect(s).toBeGreaterThanOrEqual(zoom * dpr - 1e-12)
      expect(s).toBeLessThanOrEqual(zoom * dpr * Math.SQRT2 + 1e-12)
    }
  })
  it('zooming inside a band keeps the frame, and leaving it takes another', () => {
    const a = canvasFrame(area, 0.1, 1)
    expect(canvasFrame(area, 0.1 * 1.05, 1)).toEqual(a)
    expect(canvasFrame(area, 0.1 * 1.5, 1).scale).toBeGreaterThan(a.scale)
    // It covers the area, on the grid of whole tiles of its scale, with as many device px as board px times its scale.
    expect(a.x).toBeLessThanOrEqual(-1000)
    expect(a.y).toBeLessThanOrEqual(-500)
    expect(a.x + a.width).toBeGreaterThanOrEqual(9000)
    expect(a.y + a.height).toBeGreaterThanOrEqual(7000)
    for (const v of [a.x * a.scale, a.y * a.scale, a.pixelWidth, a.pixelHeight]) expect(Math.abs(v / TILE_PX - Math.round(v / TILE_PX))).toBeLessThan(1e-9)
    expect(a.pixelWidth).toBeCloseTo(a.width * a.scale, 6)
    expect(a.pixelWidth).toBeLessThanOrEqual(Math.ceil(10000 * a.scale) + 2 * TILE_PX)
  })
  it('the same area moved at the same zoom gives a canvas of the same size', () => {
    const a = canvasFrame(area, 0.1, 1)
    for (const [dx, dy] of [[37, 0], [0, -411], [1234.5, 987.25]] as const) {
      const b = canvasFrame({ minX: area.minX + dx, minY: area.minY + dy, maxX: area.maxX + dx, maxY: area.maxY + dy }, 0.1, 1)
      expect([b.pixelWidth, b.pixelHeight, b.scale]).toEqual([a.pixelWidth, a.pixelHeight, a.scale])
    }
  })
  it('a phone at a device scale of 3 gets a backing store it can afford', () => {
    const f = canvasFrame({ minX: 0, minY: 0, maxX: 30000, maxY: 40000 }, 0.15, 3)
    expect(f.pixelWidth * f.pixelHeight).toBeLessThanOrEqual(MAX_CANVAS_PIXELS * 1.01)
    expect(f.scale).toBeLessThan(0.45)
  })
})

describe('a stock\'s colours from the style sheet', () => {
  it.each([
    ['linear-gradient(#ffffff8c, #ffffff59)', ['#ffffff8c', '#ffffff59']],
    ['linear-gradient(rgba(1, 2, 3, 0.5), rgb(4 5 6))', ['rgba(1, 2, 3, 0.5)', 'rgb(4 5 6)']],
    ['linear-gradient(to bottom, #fff, #000)', ['#fff', '#000']],
    ['linear-gradient(180deg, #fff, #000)', ['#fff', '#000']],
    ['#f3ecd9', ['#f3ecd9']],
    ['', []],
  ] as const)('%s', (css, want) => expect(gradientStops(css)).toEqual(want))
})

// A painter that keeps its transform and records where each fill lands, in device px.
function recorder() {
  type M = [number, number, number, number, number, number]
  const mul = (m: M, n: M): M => [m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1], m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3], m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]]
  let m: M = [1, 0, 0, 1, 0, 0]
  const stack: M[] = []
  const fills: { style: unknown; corners: number[][] }[] = []
  const at = (x: number, y: number) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]].map((v) => Math.round(v * 1000) / 1000)
  const p: Painter = {
    fillStyle: null,
    setTransform: (...a) => { m = a as M },
    transform: (...a) => { m = mul(m, a as M) },
    clearRect: () => { fills.length = 0 },
    fillRect(x, y, w, h) { fills.push({ style: p.fillStyle, corners: [at(x, y), at(x + w, y + h)] }) },
    save: () => { stack.push(m) },
    restore: () => { m = stack.pop()! },
    beginPath: () => {},
    rect: () => {},
    clip: () => {},
  }
  return { p, fills }
}

describe('painting the marks', () => {
  const frame = { x: 100, y: 200, width: 1000, height: 1000, scale: 0.5, pixelWidth: 500, pixelHeight: 500 }
  const look = (paper: boolean) => ({ tint: (c: string) => `tint:${c}`, stock: (n: string, h: number) => `stock:${n}:${h}`, paper: (w: number, h: number) => (paper ? `paper:${w}x${h}` : null) })

  it('paints each face where its element would be, head then paper then stock, in stacking order', () => {
    const { p, fills } = recorder()
    const marks = [
      box('a', 300, 400, { head: { height: 30, tint: 'h' }, body: { top: 30, height: 70, stock: 'white' } }),
      box('b', 100, 200, { head: null, body: { top: 0, height: 100, stock: 'lavender' } }),
    ]
    paintMarks(p, frame, marks, look(true))
    expect(fills).toEqual([
      { style: 'tint:h', corners: [[100, 100], [200, 115]] },
      { style: 'paper:200x70', corners: [[100, 115], [200, 150]] },
      { style: 'stock:white:70', corners: [[100, 115], [200, 150]] },
      { style: 'paper:200x100', corners: [[0, 0], [100, 50]] },
      { style: 'stock:lavender:100', corners: [[0, 0], [100, 50]] },
    ])
  })

  it('turns and scales a face about its top-left corner, and without the paper yet paints the stock alone', () => {
    const { p, fills } = recorder()
    paintMarks(p, frame, [box('t', 300, 400, { rotation: 90, scaleX: 2 })], look(false))
    expect(fills).toEqual([{ style: 'stock:white:100', corners: [[100, 100], [50, 300]] }])
  })
})

describe('the paper tile', () => {
  it('is centred on the body as the page centres it', () => {
    expect(centredTile(200, 100, 2048)).toEqual({ x: -924, y: -974 })
  })
})

describe('whether a note is blank', () => {
  it('reads a note once, tells of a turn between blank and not, and stops watching notes no longer painted', () => {
    const text = new Map<string, string>([['a', ''], ['b', 'hello']])
    const listeners = new Map<string, () => void>()
    let reads = 0
    let changes = 0
    const blanks = new NoteBlanks((id, on) => {
      listeners.set(id, on)
      return { blank: () => { reads++; return !(text.get(id) ?? '').trim() }, stop: () => listeners.delete(id) }
    }, () => changes++)
    expect([blanks.blank('a'), blanks.blank('b'), blanks.blank('a')]).toEqual([true, false, true])
    expect(reads).toBe(2)
    text.set('b', 'hello again')
    listeners.get('b')!()
    expect(changes).toBe(0)
    text.set('a', 'now written')
    listeners.get('a')!()
    expect([changes, blanks.blank('a')]).toEqual([1, false])
    blanks.keep(new Set(['a']))
    expect([...listeners.keys()]).toEqual(['a'])
  })
})
