import { describe, expect, it } from 'vitest'
import { adoptPictureSize, aspectRatio, dragPositions, heightForWidth, marqueeHits, mergeOverrides, rectOf, resizeBox, reuseOverrides, widthForHeight, type AspectSource, type PeerGesture } from '../app/lib/board/manipulate'

const starts = (o: Record<string, [number, number]>) => new Map(Object.entries(o).map(([k, [x, y]]) => [k, { x, y }]))
const plain = (m: Map<string, { x: number; y: number }>) => Object.fromEntries([...m].map(([k, p]) => [k, [p.x, p.y]]))

describe('dragging', () => {
  it.each([
    ['the grabbed record lands on the grid, the other keeps its offset', { a: [100, 100], b: [133, 157] }, 'a', 27, 12, true, { a: [120, 120], b: [153, 177] }],
    ['without snapping it follows exactly', { a: [100, 100] }, 'a', 27, 12, false, { a: [127, 112] }],
    ['a group dragged up stops when its topmost record reaches 0', { a: [100, 300], b: [100, 40] }, 'a', 0, -500, true, { a: [100, 260], b: [100, 0] }],
    ['a single record never goes above 0', { a: [100, 30] }, 'a', 0, -100, true, { a: [100, 0] }],
  ] as const)('%s', (_n, s, grabbed, dx, dy, snap, want) => {
    expect(plain(dragPositions(starts(s as unknown as Record<string, [number, number]>), grabbed, dx, dy, snap))).toEqual(want)
  })
})

const img = (over: Partial<AspectSource> = {}): AspectSource => ({ type: 'image', width: 300, height: 200, frameStyle: 'polaroid', ...over })

describe('aspect lock', () => {
  it('an image with a stored 4:3 picture in the polaroid frame at width 300 is 273 high', () => {
    expect(heightForWidth(img({ originalWidth: 800, originalHeight: 600 }), 300)).toBe(273)
  })

  it.each([
    ['polaroid, derived', img(), (300 - 16) / (200 - 60)],
    ['evidence, derived', img({ frameStyle: 'evidence' }), (300 - 20) / (200 - 40)],
    ['stored size wins', img({ originalWidth: 1600, originalHeight: 900 }), 16 / 9],
    ['pin map mat', { type: 'pinMap', width: 768, height: 576 } as AspectSource, (768 - 2 * 0.018 * 768) / (576 - 2 * 0.018 * 768)],
    ['never below 0.01', img({ width: 10, height: 1000 }), 0.01],
  ])('ratio: %s', (_n, r, want) => {
    expect(aspectRatio(r)).toBeCloseTo(want, 10)
  })

  it.each([
    [img({ originalWidth: 4, originalHeight: 3 }), 500],
    [{ type: 'pinMap', width: 768, height: 576, originalWidth: 4, originalHeight: 3 } as AspectSource, 900],
    [{ type: 'video', width: 400, height: 225, frameStyle: 'screen', originalWidth: 16, originalHeight: 9 } as AspectSource, 640],
  ])('width -> height -> width returns within a pixel (%#)', (r, w) => {
    const h = heightForWidth(r, w)
    expect(Math.abs(widthForHeight(r, h) - w)).toBeLessThanOrEqual(1)
  })

  it('adopts a loaded picture size once', () => {
    expect(adoptPictureSize(img(), 800, 600)).toEqual({ originalWidth: 800, originalHeight: 600, aspectRatio: 4 / 3, height: 273 })
    expect(adoptPictureSize(img({ originalWidth: 1, originalHeight: 1 }), 800, 600)).toBeNull()
    expect(adoptPictureSize(img(), 0, 600)).toBeNull()
  })
})

describe('resizing', () => {
  const label = { type: 'label', width: 320, height: 80 } as AspectSource
  it.each([
    ['a label shrunk to 10 x 10 stops at 80 x 60', label, -310, -70, true, { width: 80, height: 60 }],
    ['free sizes snap to the grid', label, 33, 17, true, { width: 360, height: 100 }],
    ['without snapping they follow', label, 33, 17, false, { width: 353, height: 97 }],
    ['a locked image follows the larger travel: width', img({ originalWidth: 4, originalHeight: 3 }), 100, 10, true, { width: 400, height: 348 }],
    ['a locked image follows the larger travel: height', img({ originalWidth: 4, originalHeight: 3 }), 0, 150, false, { width: 403, height: 350 }],
    ['a locked image never goes below 80 wide', img({ originalWidth: 4, originalHeight: 3 }), -1000, 0, true, { width: 80, height: 108 }],
  ])('%s', (_n, r, dx, dy, snap, want) => {
    const got = resizeBox(r, { width: r.width, height: r.height }, dx, dy, snap)
    expect(got).toEqual(want)
  })
})

describe('marquee', () => {
  const recs = [
    { id: 'a', type: 'text', x: 0, y: 0, width: 100, height: 100 },
    { id: 'b', type: 'text', x: 100, y: 0, width: 100, height: 100 },
    { id: 'c', type: 'text', x: 300, y: 300, width: 50, height: 50, scaleX: 2 },
    { id: 'folder-x', type: 'folder', x: 0, y: 0, width: 280, height: 190 },
  ] as const
  it.each([
    ['overlap with positive area only', { x: 50, y: 50 }, { x: 100, y: 60 }, ['a']],
    ['drawn either way round', { x: 150, y: 60 }, { x: 50, y: 50 }, ['a', 'b']],
    ['scaled boxes count their scale', { x: 360, y: 310 }, { x: 390, y: 320 }, ['c']],
    ['a zero-area rectangle selects nothing', { x: 50, y: 50 }, { x: 50, y: 90 }, []],
  ])('%s', (_n, a, b, want) => {
    expect(marqueeHits(recs.map((r) => ({ ...r })), rectOf(a, b))).toEqual(want)
  })
})

describe('live overrides', () => {
  it('peer drags, then peer resizes, then own positions and sizes win', () => {
    const peers: PeerGesture[] = [
      { drag: { objects: { a: { x: 1, y: 1 } } }, resize: { objects: { a: { width: 90, height: 70 } } } },
      { drag: { objects: { a: { x: 2, y: 2 }, b: { x: 5, y: 5 } } }, resize: null },
    ]
    const m = mergeOverrides(peers, new Map([['b', { x: 9, y: 9 }]]), new Map([['c', { width: 100, height: 100 }]]))
    expect(Object.fromEntries(m)).toEqual({ a: { x: 2, y: 2, width: 90, height: 70 }, b: { x: 9, y: 9 }, c: { width: 100, height: 100 } })
  })

  it('keeps the same map and entries when nothing moved, so unmoved records are not redrawn', () => {
    const first = mergeOverrides([{ drag: { objects: { a: { x: 1, y: 1 }, b: { x: 2, y: 2 } } } }], new Map(), new Map())
    const same = reuseOverrides(first, mergeOverrides([{ drag: { objects: { a: { x: 1, y: 1 }, b: { x: 2, y: 2 } } } }], new Map(), new Map()))
    expect(same).toBe(first)
    const moved = reuseOverrides(first, mergeOverrides([{ drag: { objects: { a: { x: 1, y: 1 }, b: { x: 3, y: 2 } } } }], new Map(), new Map()))
    expect(moved).not.toBe(first)
    expect(moved.get('a')).toBe(first.get('a'))
    expect(moved.get('b')).not.toBe(first.get('b'))
  })
})

type Page = {
  sizes: import('../app/lib/board/autoGrow').WakingSizes
  el: { a: Element; b: Element }
  fn: { a: () => void; b: () => void }
  report: (rs: readonly (readonly [string, string])[]) => void
}

describe('auto-grow', () => {
  it.each([
    ['grows to the content', 150, [200], [200]],
    ['never shrinks', 150, [100], []],
    ['ignores a change within a pixel of the last it set', 150, [200, 200.8], [200]],
    ['grows on past that', 150, [200, 240], [200, 240]],
  ])('%s', async (_n, start, steps, writes) => {
    const { AutoGrow } = await import('../app/lib/board/autoGrow')
    let h = start
    const out: number[] = []
    const g = new AutoGrow(() => h, (v) => { out.push(v); h = v })
    for (const s of steps) g.growTo(s)
    expect(out).toEqual(writes)
  })

  it('forgets its height once someone shrank the record, then grows again', async () => {
    const { AutoGrow } = await import('../app/lib/board/autoGrow')
    let h = 150
    const out: number[] = []
    const g = new AutoGrow(() => h, (v) => { out.push(v); h = v })
    g.growTo(200)
    h = 160
    g.growTo(200.5)
    expect(out).toEqual([200, 200.5])
  })

  it('observing an element grows once it is laid out and on each change of its size, until stopped', async () => {
    const { AutoGrow } = await import('../app/lib/board/autoGrow')
    let h = 150
    let content = 180
    const out: number[] = []
    let fire = () => {}
    const watched: unknown[] = []
    let disconnected = 0
    const g = new AutoGrow(() => h, (v) => { out.push(v); h = v }, (onChange) => {
      fire = onChange
      return { observe: (el) => watched.push(el), disconnect: () => { disconnected++ } }
    })
    const el = {} as Element
    g.observe(el, () => content + 24)
    expect(watched).toEqual([el])
    // Nothing is read before the page lays the element out.
    expect(out).toEqual([])
    fire()
    content = 190; fire()
    content = 100; fire()
    expect(out).toEqual([204, 214])
    g.stop()
    expect(disconnected).toBe(1)
  })

  it('an edit (focus inside) writes its growth at once while growth is held', async () => {
    const { AutoGrow, holdGrowth, releaseGrowth } = await import('../app/lib/board/autoGrow')
    holdGrowth(() => true)
    let h = 150
    let editing = false
    const out: number[] = []
    let fire = () => {}
    const g = new AutoGrow(() => h, (v) => { out.push(v); h = v }, (onChange) => {
      fire = onChange
      return { observe: () => {}, disconnect: () => {}, editing: () => editing }
    })
    let content = 204
    try {
      g.observe({} as Element, () => content, () => {})
      fire()
      expect(out).toEqual([])
      editing = true
      content = 230
      fire()
      expect(out).toEqual([230])
    } finally {
      holdGrowth(() => false)
      releaseGrowth()
    }
  })

  // An element is observed until its size is reported and again once woken; its watchers run on a change of size only.
  it.each([
    ['a first report runs it and ends the observing', (_p: Page) => {}, [['a', '10x20']], ['a'], []],
    ['a report of the size last reported after a wake runs nothing', (p: Page) => { p.report([['a', '10x20']]); p.sizes.wake(p.el.a) }, [['a', '10x20']], [], []],
    ['a new size after a wake runs it', (p: Page) => { p.report([['a', '10x20']]); p.sizes.wake(p.el.a) }, [['a', '10x30']], ['a'], []],
    ['waking one observes that one alone', (p: Page) => { p.report([['a', '1x1'], ['b', '1x1']]); p.sizes.wake(p.el.b) }, [], [], ['b']],
    ['kept (focus inside), stays observed after its reports', (p: Page) => { p.sizes.keep(p.el.a, true) }, [['a', '10x20'], ['a', '10x40']], ['a', 'a'], ['a']],
    ['let go, observed afresh for one more report', (p: Page) => { p.sizes.keep(p.el.a, true); p.report([['a', '10x20']]); p.sizes.keep(p.el.a, false) }, [['a', '10x20']], [], []],
    ['waking all after reports observes every one', (p: Page) => { p.report([['a', '1x1'], ['b', '1x1']]); p.sizes.wakeAll() }, [], [], ['a', 'b']],
    ['removed, neither observed nor run', (p: Page) => { p.sizes.remove(p.el.a, p.fn.a) }, [['a', '10x20']], [], []],
  ] as const)('watched sizes: %s', async (_n, before, reports, ran, observed) => {
    const { WakingSizes } = await import('../app/lib/board/autoGrow')
    const live = new Set<Element>()
    const sizes = new WakingSizes({ observe: (el) => { expect(live.has(el), 'observed twice').toBe(false); live.add(el) }, unobserve: (el) => live.delete(el) })
    const el = { a: { id: 'a' } as unknown as Element, b: { id: 'b' } as unknown as Element }
    const runs: string[] = []
    const fn = { a: () => runs.push('a'), b: () => runs.push('b') }
    sizes.add(el.a, fn.a)
    sizes.add(el.b, fn.b)
    const report = (rs: readonly (readonly [string, string])[]) => { for (const f of sizes.report(rs.map(([k, size]) => ({ target: el[k as 'a' | 'b'], size })))) f() }
    // b is reported once at its mount in every case; what follows is about a.
    report([['b', '5x5']])
    before({ sizes, el, fn, report })
    runs.length = 0
    for (const r of reports) report([r])
    expect(runs).toEqual(ran)
    expect([...live].map((e) => (e as unknown as { id: string }).id).sort()).toEqual(observed)
    expect(sizes.observed).toBe(observed.length)
  })

  // What a record measured while the camera moves writes, what it shows meanwhile, and what the release writes.
  it.each([
    ['writes at once when nothing holds', false, () => {}, [204], [], [204]],
    ['holds the growth, shows it, and writes it at the release', true, () => {}, [], [204], [204]],
    ['writes nothing when the record grew past it meanwhile, and shows its stored height again', true, (set: (h: number) => void) => set(260), [], [204, 260], []],
    ['measured again while held, writes once at the release', true, (_set: (h: number) => void, fire: () => void) => fire(), [], [204, 204], [204]],
    ['writes what it measured again, at once, once the hold is off', true, (_set: (h: number) => void, fire: () => void, hold: (on: boolean) => void) => { hold(false); fire() }, [], [204], [204]],
  ] as const)('%s', async (_n, holds, meanwhile, before, shown, after) => {
    const { AutoGrow, holdGrowth, releaseGrowth } = await import('../app/lib/board/autoGrow')
    let on = holds
    let firsts = 0
    holdGrowth(() => on, () => { firsts++ })
    let h = 150
    const out: number[] = []
    const shows: number[] = []
    let fire = () => {}
    const g = new AutoGrow(() => h, (v) => { out.push(v); h = v }, (onChange) => {
      fire = onChange
      return { observe: () => {}, disconnect: () => {} }
    })
    try {
      g.observe({} as Element, () => 204, (v) => shows.push(v))
      fire()
      expect(out).toEqual(before)
      meanwhile((v: number) => { h = v }, fire, (v: boolean) => { on = v })
      releaseGrowth()
      expect(shows).toEqual(shown)
      expect(out).toEqual(after)
      // Released once: a second release writes nothing.
      releaseGrowth()
      expect(out).toEqual(after)
      expect(firsts).toBe(holds ? 1 : 0)
    } finally {
      holdGrowth(() => false)
      releaseGrowth()
    }
  })
})
