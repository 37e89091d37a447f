import { describe, expect, it } from 'vitest'
import { CULL_MARGIN, CullWindow, faceAt, FAR_ZOOM, MOUNT_SLICE, MOUNT_SLICE_MIN, MountPace, MountQueue, moveWanted, NEAR_ZOOM, type Face } from '../app/lib/board/culling'
import { farFace, farZoomOf, hasFarFace, SMALL_PRINT_ZOOM } from '../app/lib/board/farFaces'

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
  it.each([
    ['quick frames keep the whole slice', [0, 16, 33, 50], MOUNT_SLICE],
    ['one long frame halves it', [0, 16, 100], MOUNT_SLICE / 2],
    ['long frames bring it down to the least', [0, 100, 200, 300, 400, 500, 600], MOUNT_SLICE_MIN],
    ['quick frames grow it back by two each', [0, 100, 200, 216, 233], MOUNT_SLICE / 4 + 4],
    ['a pause in mounting is not a long frame', [0, 16, 'rest', 5000, 5016], MOUNT_SLICE],
  ] as const)('%s', (_n, frames, want) => {
    const pace = new MountPace()
    for (const t of frames) if (t === 'rest') pace.rest(); else pace.frame(t)
    expect(pace.slice).toBe(want)
  })

  /** Frames of a fill that mounts its whole slice in each; `frameMs` is how long a frame of that slice takes. */
  const longFill = (frames: number, frameMs: (slice: number, frame: number) => number) => {
    const pace = new MountPace()
    const slices: number[] = []
    for (let f = 0, t = 0; f < frames; f++) {
      slices.push(pace.frame(t))
      pace.spend(pace.left)
      t += frameMs(pace.slice, f)
    }
    return { pace, slices }
  }
  // A device whose mounting frames take `fixed` ms (the page's new layers) plus `each` ms per record, mounting its
  // whole slice every frame of a long fill: the slice it settles at, and how long the frames then are.
  it.each([
    ['cheap mounts keep the whole slice', 2, 0.5, MOUNT_SLICE],
    ['mounts over the aim share it with the fixed part', 9, 3, 8],
    ['a fixed part over the aim gets as much again of mounting, not the least slice', 40, 1.5, MOUNT_SLICE],
    ['a long fixed part gets three display frames of mounting beside it', 100, 5, 10],
    ['so does a slow phone-like frame', 250, 10, 5],
    ['dear mounts with nothing fixed take the least', 0, 17, MOUNT_SLICE_MIN],
  ])('%s', (_n, fixed, each, want) => {
    const { pace, slices } = longFill(20, (slice) => Math.max(16.7, fixed + each * slice))
    expect(Math.abs(pace.slice - want), `settled at ${pace.slice}, frames ${slices.join(' ')}`).toBeLessThanOrEqual(1)
    // Settled: it does not swing between frames.
    expect(Math.max(...slices.slice(-5)) - Math.min(...slices.slice(-5)), slices.join(' ')).toBeLessThanOrEqual(1)
  })

  it('a first frame long for other reasons (the zoom step that began the fill) is forgotten within a few frames', () => {
    const { slices } = longFill(20, (_slice, f) => (f === 0 ? 1767 : 70))
    expect(slices.slice(-8), slices.join(' ')).toEqual(Array(8).fill(MOUNT_SLICE))
  })

  it('frames that swing by the display\'s beat around the same cost keep a slice near the settled one, never the least', () => {
    // 60 ms fixed and 2.5 per record, rounded up to whole display frames and now and then one more.
    const { slices } = longFill(40, (slice, f) => Math.ceil((60 + 2.5 * slice) / 16.7 + (f % 3 === 0 ? 1 : 0)) * 16.7)
    const settled = slices.slice(10).sort((a, b) => a - b)
    expect(settled[0], slices.join(' ')).toBeGreaterThanOrEqual(2 * MOUNT_SLICE_MIN)
    const clean = longFill(40, (slice) => 60 + 2.5 * slice).pace.slice
    expect(settled[settled.length >> 1], `${slices.join(' ')} against ${clean} without the swing`).toBeGreaterThanOrEqual(clean / 2)
  })

  it('whatever asks for records within one frame shares its slice; the next frame brings a new one', () => {
    const pace = new MountPace()
    const q = new MountQueue()
    const wanted = Array.from({ length: 30 }, (_, i) => ({ id: `r${i}`, distance: i, now: false }))
    const ask = () => { const r = q.admit(wanted, pace.left); pace.spend(r.spent); return r }
    expect(ask().ids.size).toBe(MOUNT_SLICE)
    // A record that grew as it mounted, or a store publish, asks again in the same frame: nothing more mounts.
    const again = ask()
    expect(again.ids.size).toBe(MOUNT_SLICE)
    expect(again.pending).toBe(true)
    pace.frame(16)
    expect(ask().ids.size).toBe(30)
  })

  /** A device on which each record takes 30 ms to mount, its pace at the least slice, and its frames' clock. */
  const dearDevice = () => {
    const pace = new MountPace()
    let t = 0
    let spent = 0
    const frame = () => { t += Math.max(100, 30 * spent); spent = 0; pace.frame(t) }
    const spend = (n: number) => { spent += n; pace.spend(n) }
    // The fill that taught it: slices of several sizes, each frame as long as what it mounted.
    pace.frame(t)
    for (const n of [24, 12, 8, 4, 4]) { spend(n); frame() }
    return { pace, frame, spend }
  }
  // A slow device's pace spreads big fills, but a batch that fits one full slice mounts in one frame: each frame
  // that mounts re-layerises the page, so a pan's band over five frames costs five times that.
  it.each([
    ['a band that fits a full slice mounts at once', 20, [20]],
    ['a band of a full slice too', MOUNT_SLICE, [MOUNT_SLICE]],
    ['a bigger fill takes the pace to its end', MOUNT_SLICE + 1, [4, 4, 4, 4, 4]],
  ])('%s', (_n, n, perFrame) => {
    const { pace, frame, spend } = dearDevice()
    expect(pace.slice).toBe(MOUNT_SLICE_MIN)
    const q = new MountQueue()
    const wanted = Array.from({ length: n }, (_, i) => ({ id: `r${i}`, distance: i, now: false }))
    const got: number[] = []
    let before = 0
    for (let f = 0; f < 5 && before < n; f++) {
      frame()
      const r = q.admit(wanted, pace.left, pace.tail)
      spend(r.spent)
      got.push(r.ids.size - before)
      before = r.ids.size
      // Asked again within the frame (a record that grew as it mounted): the frame's slice is spent.
      expect(q.admit(wanted, pace.left, pace.tail).ids.size).toBe(before)
    }
    expect(got).toEqual(perFrame)
  })

  it('records joining a paced fill wait their turn with it', () => {
    const { pace, frame, spend } = dearDevice()
    const q = new MountQueue()
    const wanted = Array.from({ length: 10 }, (_, i) => ({ id: `r${i}`, distance: i, now: false }))
    frame()
    expect(q.admit(wanted, pace.left, pace.tail).ids.size).toBe(10)
    // The next pan step brings 30: paced. One more joins them before they are through: still paced.
    const more = Array.from({ length: 40 }, (_, i) => ({ id: `r${i}`, distance: i, now: false }))
    frame()
    expect(q.admit(more, pace.left, pace.tail).ids.size).toBe(14)
    frame()
    const joined = [...more, { id: 'x', distance: 0, now: false }]
    expect(q.admit(joined, pace.left, pace.tail).ids.size).toBe(18)
    // What is left would fit a full slice, but it is the same fill's end.
    frame()
    expect(q.admit(joined, pace.left, pace.tail).ids.size).toBe(22)
  })

  it('a band that comes once the frame\'s slice is spent mounts whole in the next frame; a fill asked again stays paced', () => {
    const { pace, frame, spend } = dearDevice()
    const q = new MountQueue()
    const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ id: `r${from + i}`, distance: i, now: false }))
    frame()
    const fill = ids(27)
    spend(q.admit(fill, pace.left, pace.tail).spent)
    // Asked again in the same frame, with nothing left of it: still the same fill next frame.
    spend(q.admit(fill, pace.left, pace.tail).spent)
    frame()
    expect(q.admit(fill, pace.left, pace.tail).ids.size).toBe(8)
    // A band after a finished batch, in a frame whose slice went to the batch's end.
    const q2 = new MountQueue()
    frame()
    spend(q2.admit(ids(4), pace.left, pace.tail).spent)
    expect(q2.admit(ids(20), pace.left, pace.tail).ids.size).toBe(4)
    frame()
    expect(q2.admit(ids(20), pace.left, pace.tail).ids.size).toBe(20)
  })

  it('what a frame already mounted counts against its last slice', () => {
    const pace = new MountPace()
    pace.frame(0); pace.frame(100)
    expect(pace.slice).toBe(MOUNT_SLICE / 2)
    pace.spend(4)
    expect(pace.tail).toBe(MOUNT_SLICE - 4)
    const q = new MountQueue()
    const wanted = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, distance: i, now: false }))
    expect(q.admit(wanted(MOUNT_SLICE - 3), pace.left, pace.tail).ids.size).toBe(pace.left)
    q.reset()
    expect(q.admit(wanted(MOUNT_SLICE - 4), pace.left, pace.tail).ids.size).toBe(MOUNT_SLICE - 4)
  })

  const c = (id: string, distance: number, now = false) => ({ id, distance, now })
  it('admits the nearest first, keeps what it mounted, and always the ones wanted now', () => {
    const q = new MountQueue()
    const wanted = [c('far', 900), c('near', 10), c('mid', 400), c('sel', 5000, true)]
    let r = q.admit(wanted, 1)
    expect([...r.ids.keys()].sort()).toEqual(['near', 'sel'])
    expect(r.pending).toBe(true)
    r = q.admit(wanted, 1)
    expect([...r.ids.keys()].sort()).toEqual(['mid', 'near', 'sel'])
    r = q.admit(wanted, 1)
    expect(r.ids.size).toBe(4)
    expect(r.pending).toBe(false)
    // Records that no longer want drawing go at once.
    r = q.admit([c('near', 10)], 1)
    expect([...r.ids.keys()]).toEqual(['near'])
  })
})

describe('far faces', () => {
  it.each([
    ['readable zoom stays full', 0.5, 'full', 'full'],
    ['below the far zoom goes far', FAR_ZOOM - 0.01, 'full', 'far'],
    ['just above the far zoom stays far', (FAR_ZOOM + NEAR_ZOOM) / 2, 'far', 'far'],
    ['the same zoom coming from full stays full', (FAR_ZOOM + NEAR_ZOOM) / 2, 'full', 'full'],
    ['past the near zoom comes back', NEAR_ZOOM, 'far', 'full'],
  ] as [string, number, Face, Face][])('%s', (_n, zoom, was, face) => expect(faceAt(zoom, was)).toBe(face))

  it.each([
    ['an event form reads at 30 %', 0.3, 'full', 'full'],
    ['its print is too small at 24 %', 0.24, 'full', 'far'],
    ['and stays so just above', SMALL_PRINT_ZOOM * 1.05, 'far', 'far'],
    ['a card at 24 % keeps its face', 0.24, 'full', 'full', FAR_ZOOM],
  ] as [string, number, Face, Face, number?][])('%s', (_n, zoom, was, face, at = SMALL_PRINT_ZOOM) => expect(faceAt(zoom, was, at)).toBe(face))

  it.each([
    ['text', FAR_ZOOM], ['poll', FAR_ZOOM], ['todo', FAR_ZOOM], ['event', SMALL_PRINT_ZOOM],
    ['label', null], ['image', null], ['signup', null], ['pinMap', null],
  ])('%s turns far at %s', (kind, zoom) => expect(farZoomOf(kind)).toBe(zoom))

  it('a drawn record keeps its face until the slice reaches it, and far faces mount many to a slice', () => {
    const q = new MountQueue()
    const ids = ['a', 'b', 'c']
    q.admit(ids.map((id, i) => ({ id, distance: i, now: false })), 3)
    // Zoomed far out: one slice of 1 full mount takes eight far faces, so all three switch in one frame.
    let r = q.admit(ids.map((id, i) => ({ id, distance: i, now: false, face: 'far' as const })), 1)
    expect([...r.ids.values()]).toEqual(['far', 'far', 'far'])
    expect(r.pending).toBe(false)
    // Back in: one full face per frame, nearest first; the others stay drawn far meanwhile.
    r = q.admit(ids.map((id, i) => ({ id, distance: i, now: false })), 1)
    expect(Object.fromEntries(r.ids)).toEqual({ a: 'full', b: 'far', c: 'far' })
    expect(r.pending).toBe(true)
    r = q.admit(ids.map((id, i) => ({ id, distance: i, now: false })), 1)
    expect(Object.fromEntries(r.ids)).toEqual({ a: 'full', b: 'full', c: 'far' })
  })

  it('a far face that costs more than paper alone takes its share of the slice', () => {
    const q = new MountQueue()
    const ids = ['a', 'b', 'c', 'd']
    // Half a mount each: a slice of 1 turns two records a frame.
    const r = q.admit(ids.map((id, i) => ({ id, distance: i, now: false, face: 'far' as const, cost: 0.5 })), 1)
    expect([...r.ids.keys()]).toEqual(['a', 'b'])
    expect(r.pending).toBe(true)
  })

  it('only cards have one; a note shows its head and body as its face does', () => {
    expect(['text', 'poll', 'todo'].every(hasFarFace)).toBe(true)
    expect(['label', 'image', 'video', 'pinMap', 'folder', 'folderLink', 'contactCard', 'document', 'event', 'signup'].some(hasFarFace)).toBe(false)
    expect(farFace({ id: 'n', type: 'text' }, true)).toMatchObject({ showHead: true, showBody: true })
    expect(farFace({ id: 'n', type: 'text', heading: 'Leads' }, true)).toMatchObject({ showHead: true, showBody: false })
    expect(farFace({ id: 'n', type: 'text' }, false)).toMatchObject({ showHead: false, showBody: true })
    expect(farFace({ id: 'p', type: 'poll' })).toMatchObject({ variant: 'poll', stock: 'lavender', tint: 'var(--tint-poll)' })
  })
})

describe('moved records taken into the last pass', () => {
  // The drawn area is x below 1000; a and b were drawn, c was not.
  type Rec = { x: number }
  const cases: { name: string; moves: Record<string, Rec | undefined>; ok: boolean; records?: Record<string, number> }[] = [
    { name: 'drawn records moving inside the area take their new objects', moves: { a: { x: 40 }, b: { x: 900 } }, ok: true, records: { a: 40, b: 900 } },
    { name: 'a record moving about outside stays out', moves: { c: { x: 1500 } }, ok: true, records: { a: 0, b: 500 } },
    { name: 'a drawn record leaving the area needs a pass', moves: { a: { x: 1200 } }, ok: false },
    { name: 'a record entering the area needs a pass', moves: { c: { x: 800 } }, ok: false },
    { name: 'a record gone needs a pass', moves: { b: undefined }, ok: false },
  ]
  it.each(cases)('$name', ({ moves, ok, records }) => {
    const wanted = new Map([['a', { id: 'a', record: { x: 0 } }], ['b', { id: 'b', record: { x: 500 } }]])
    const got = moveWanted(wanted, Object.keys(moves), (id) => moves[id], (r) => r.x < 1000)
    expect(got).toBe(ok)
    if (records) expect(Object.fromEntries([...wanted].map(([id, w]) => [id, w.record.x]))).toEqual(records)
  })
})
