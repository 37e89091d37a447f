import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, startHost, type HostUnderTest } from './harness'
import { closeDevices, devicePage, LAPTOP, openBoardPage, PHONE, type ContextOptions } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'
import { MOUNT_SLICE, NEAR_ZOOM } from '../app/lib/board/culling'
import { TOP_TILE, VENEER_TILE } from '../app/lib/board/veneerPlacement'
import { STAND_IN_BELOW, THREADS_STAND_IN_BELOW } from '../app/lib/board/rasterScale'
import { CAMERA_REST_MS } from '../app/lib/board/cameraRest'

// Back in from far out, the records painted on the far canvas turn to their elements a slice per frame, staying
// painted until then: never a frame that mounts every record of the view. Zooming far out, the resting threads are
// drawn by a stand-in layer while the camera moves; every frame shows the threads, and once the camera rests the
// resting layer is back in view and the stand-in gone. The backdrop while the camera zooms: in every frame its tiles
// are shown at the zoom's size and cover the view, but they are drawn at a new size only now and then (the compositor
// scales the layer between); once the camera rests they are drawn at the zoom's size with no scale, as at any rest.
// The records' layer while the camera zooms out: hinted for opacity (rastered at the zoom shown) in every frame down
// to the stand-in's bound, below it only now and then (a transform's hint keeps its scale between); a pan keeps the
// transform's hint throughout; at rest no hint, as at any rest.

let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
const peers: BoardPeer[] = []
beforeAll(async () => { host = await startHost(); browser = await launchBrowser() })
afterAll(() => closeDevices(contexts, peers, browser, host))

/** Ctrl-wheel steps about the board's centre, all in one go, then frames until nothing mounts for 20 of them (10 s at most). */
const zoomAndWatch = (page: Page, zoom: number) => page.evaluate(async (z) => {
  const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
  const board = document.querySelector('[data-testid="board"]') as HTMLElement
  const r = board.getBoundingClientRect()
  const now = () => new DOMMatrix(world.style.transform).a
  for (let i = 0; i < 200 && Math.abs(Math.log(now() / z)) > 0.02; i++) {
    const d = Math.max(-10, Math.min(10, -Math.log(z / now()) / 0.01))
    board.dispatchEvent(new WheelEvent('wheel', { deltaY: d, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
  }
  const elements = () => document.querySelectorAll('[data-board-record]').length
  const painted = () => Number(document.querySelector('[data-testid="far-canvas"]')?.getAttribute('data-count') ?? 0)
  let count = elements()
  let most = 0
  let least = Infinity
  let quiet = 0
  const start = performance.now()
  while (quiet < 20 && performance.now() - start < 10000) {
    await new Promise((done) => requestAnimationFrame(done))
    const n = elements()
    most = Math.max(most, n - count)
    least = Math.min(least, n + painted())
    quiet = n === count && !document.querySelector('[data-far-canvas][data-painting]') ? quiet + 1 : 0
    count = n
  }
  return { zoom: now(), most, least, elements: count, painted: painted(), settled: quiet >= 20 }
}, zoom)

const DEVICES: [string, ContextOptions][] = [['laptop', LAPTOP], ['phone', PHONE]]

/** A board seeded by a peer in one transaction, opened on a device, with its first record drawn. */
async function openSeeded(folder: string, device: [name: string, color: string, options: ContextOptions], seed: (model: BoardPeer['model']) => void) {
  const peer = await openBoardPeer(host, folder)
  peers.push(peer)
  peer.model.transact(() => seed(peer.model))
  const page = await devicePage(browser, host, contexts, ...device)
  await openBoardPage(page, host, folder)
  await page.locator('[data-board-record], [data-testid="far-canvas"]').first().waitFor({ state: 'attached', timeout: 15000 })
  return page
}

describe.each(DEVICES)('back in from far out on a %s', (kind, options) => {
  it('mounts the painted records a slice per frame, each painted until its element is there', async () => {
    const folder = `farreturn${kind}`
    const COUNT = 360
    const page = await openSeeded(folder, ['Fe', '#e8590c', options], (model) => {
      for (let i = 0; i < COUNT; i++) {
        const type = i % 5 === 1 ? 'poll' : i % 5 === 3 ? 'todo' : 'text'
        model.createObject({ id: `f${i}`, type, x: (i % 20) * 300, y: 3330 + Math.floor(i / 20) * 260, content: `Far ${i}` })
      }
      // Two labels far away either side give the camera room to go out, with the cards at the middle of it all.
      model.createObject({ id: 'west', type: 'label', x: -8000, y: 0, content: 'West' })
      model.createObject({ id: 'east', type: 'label', x: 14000, y: 9000, content: 'East' })
    })

    const out = await zoomAndWatch(page, 0.1)
    expect(out.settled, 'the board still far out').toBe(true)
    expect(out.elements, 'far out the cards are painted').toBe(0)
    expect(out.painted, 'the cards painted far out').toBeGreaterThanOrEqual(COUNT)

    const back = await zoomAndWatch(page, NEAR_ZOOM * 1.1)
    expect(back.zoom).toBeGreaterThan(NEAR_ZOOM)
    expect(back.settled, 'the board still back in').toBe(true)
    expect(back.most, 'elements mounted in one frame').toBeLessThanOrEqual(2 * MOUNT_SLICE)
    expect(back.painted, 'nothing left painted once the cards are back').toBe(0)
    expect(back.elements).toBeGreaterThan(2 * MOUNT_SLICE)
    expect(back.least, 'records drawn as elements or painted, in the frame that drew fewest').toBeGreaterThanOrEqual(back.elements)
  }, 60000)
})

describe.each(DEVICES)('threads zoomed out on a %s', (kind, options) => {
  /** 60 labels 900 px apart tied by 40 threads of the four styles. */
  const openThreads = async (folder: string) => {
    const page = await openSeeded(folder, ['Si', '#2b8a3e', options], (model) => {
      for (let i = 0; i < 60; i++) model.createObject({ id: `s${i}`, type: 'label', x: (i % 10) * 900, y: Math.floor(i / 10) * 900, content: `S ${i}` })
      for (let t = 0; t < 40; t++) {
        const a = t % 60
        const b = (a + 1 + (t % 3) * 10) % 60
        model.createConnection({ id: `c${t}`, sourceObjectId: `s${a}`, sourcePinId: `s${a}-pin-top-left`, targetObjectId: `s${b}`, targetPinId: `s${b}-pin-top-left`, style: (['red', 'twine', 'chalk', 'dashed'] as const)[t % 4] })
      }
    })
    await page.locator('.board-threads:not(.is-live) .thread[data-thread-id]').first().waitFor({ state: 'attached', timeout: 15000 })
    return page
  }

  it('are drawn in every frame, by the stand-in while zooming and by the resting layer at rest', async () => {
    const page = await openThreads(`standin${kind}`)

    const seen = await page.evaluate(async () => {
      const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
      const board = document.querySelector('[data-testid="board"]') as HTMLElement
      const r = board.getBoundingClientRect()
      const zoom = () => new DOMMatrix(world.style.transform).a
      const frame = () => new Promise((done) => requestAnimationFrame(done))
      const resting = () => world.querySelector('.board-threads:not(.is-live)') as SVGSVGElement
      const restingShown = () => { const b = resting().querySelector('.thread')!.getBoundingClientRect(); return b.right > r.left - 4000 && b.left < r.right + 4000 }
      const standIn = () => document.querySelector('.board-threads-standin')
      let standInFrames = 0
      let sameThreads = true
      let undrawn = 0
      const step = (dir: number) => board.dispatchEvent(new WheelEvent('wheel', { deltaY: 8 * dir, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
      const look = () => {
        const s = standIn()
        if (s) {
          standInFrames++
          if (s.querySelectorAll('.thread').length !== resting().querySelectorAll('.thread').length) sameThreads = false
          if (s.querySelector('[data-thread-id], .thread__hit')) sameThreads = false
        }
        if (!s && !restingShown()) undrawn++
      }
      for (let i = 0; i < 300 && zoom() > 0.12; i++) { step(1); await frame(); look() }
      const far = zoom()
      for (let i = 0; i < 20; i++) { step(-1); await frame(); look() }
      const start = performance.now()
      while (standIn() && performance.now() - start < 3000) { await frame(); look() }
      await frame()
      return { far, standInFrames, sameThreads, undrawn, standInAtRest: !!standIn(), restingShown: restingShown(), stoodIn: resting().classList.contains('is-stood-in') }
    })
    expect(seen.far, 'zoomed far out').toBeLessThan(0.15)
    expect(seen.standInFrames, 'frames drawn by the stand-in').toBeGreaterThan(10)
    expect(seen.sameThreads, 'the stand-in draws the resting threads, without hit paths or ids').toBe(true)
    expect(seen.undrawn, 'frames with neither layer in view').toBe(0)
    expect(seen.standInAtRest, 'a stand-in left at rest').toBe(false)
    expect(seen.restingShown && !seen.stoodIn, 'the resting layer back in view at rest').toBe(true)
  }, 60000)

  // Between a half and a quarter, a zoom out is drawn by the stand-in, its content at the power of two at or above the
  // zoom and scaled back by its holder (so its layer is rastered near the zoom shown); a zoom in there keeps the
  // resting layer, which already holds what the shrinking view shows.
  it('between a half and a quarter: by the stand-in drawn near the zoom shown zooming out, by the resting layer zooming in', async () => {
    const page = await openThreads(`standinmid${kind}`)
    const seen = await page.evaluate(async ([rest, below]) => {
      const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
      const board = document.querySelector('[data-testid="board"]') as HTMLElement
      const r = board.getBoundingClientRect()
      const zoom = () => new DOMMatrix(world.style.transform).a
      const frame = () => new Promise((done) => requestAnimationFrame(done))
      const standIn = () => document.querySelector('.board-threads-standin') as HTMLElement | null
      const step = (dir: number) => board.dispatchEvent(new WheelEvent('wheel', { deltaY: 8 * dir, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
      const settle = async () => {
        const start = performance.now()
        while (performance.now() - start < rest + 2000) await frame()
        return !standIn()
      }
      for (let i = 0; i < 200 && (zoom() < 0.4 || zoom() > 0.44); i++) { step(zoom() < 0.4 ? -1 : 1); await frame() }
      const from = zoom()
      const settled = await settle()
      let inFrames = 0
      let inStoodIn = 0
      for (let i = 0; i < 4; i++) { step(-1); await frame(); inFrames++; if (standIn()) inStoodIn++ }
      const zoomedIn = zoom()
      const settledIn = await settle()
      const out: { zoom: number; shown: number; drawn: number }[] = []
      const missedAt: string[] = []
      for (let i = 0; i < 200 && zoom() > 0.27; i++) {
        step(1)
        await frame()
        const s = standIn()
        if (!s) { if (zoom() < below) missedAt.push(`${i}@${zoom().toFixed(3)}`); continue }
        const g = s.querySelector('svg.board-threads > g')!
        const drawn = Number(/scale\(([^)]+)\)/.exec(g.getAttribute('transform') ?? '')?.[1] ?? 1)
        out.push({ zoom: zoom(), shown: new DOMMatrix(s.style.transform).a * drawn, drawn })
      }
      return { from, settled, inFrames, inStoodIn, zoomedIn, settledIn, out, missedAt, atRest: await settle() }
    }, [CAMERA_REST_MS, THREADS_STAND_IN_BELOW] as const)
    expect(seen.from, 'started between a half and a quarter').toBeGreaterThanOrEqual(0.4)
    expect(seen.settled && seen.settledIn, 'the stand-in gone at each rest').toBe(true)
    expect(seen.zoomedIn, 'zoomed in').toBeGreaterThan(seen.from)
    expect(seen.inStoodIn, 'frames of the zoom in drawn by the stand-in').toBe(0)
    expect(seen.missedAt, 'frames of the zoom out below a half without the stand-in').toEqual([])
    expect(seen.out.length, 'frames of the zoom out').toBeGreaterThan(3)
    const faults = seen.out.filter((f) => Math.abs(f.shown - f.zoom) > 1e-6 * f.zoom || !(f.zoom / f.drawn > 0.5 && f.zoom / f.drawn <= 1))
    expect(faults, 'frames whose stand-in is not shown at the zoom or not drawn at the power of two above it').toEqual([])
    expect(seen.atRest, 'the stand-in gone at rest').toBe(true)
  }, 60000)
})

describe.each(DEVICES)('the backdrop zoomed out and back in on a %s', (kind, options) => {
  it('follows the zoom in every frame, drawn again at few of them, and at rest as at any rest', async () => {
    const folder = `backdrop${kind}`
    const page = await openSeeded(folder, ['Bk', '#1864ab', options], (model) => {
      for (let i = 0; i < 30; i++) model.createObject({ id: `b${i}`, type: 'label', x: (i % 6) * 1500, y: Math.floor(i / 6) * 1500, content: `B ${i}` })
    })
    await page.locator('.board-bg[data-composed]').waitFor({ state: 'attached', timeout: 15000 })

    const seen = await page.evaluate(async ({ veneerTile, topTile }) => {
      const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
      const board = document.querySelector('[data-testid="board"]') as HTMLElement
      const veneer = document.querySelector('.board-bg__veneer') as HTMLElement
      const top = document.querySelector('.board-bg__top') as HTMLElement
      const bg = (document.querySelector('.board-bg') as HTMLElement).getBoundingClientRect()
      const r = board.getBoundingClientRect()
      const zoom = () => new DOMMatrix(world.style.transform).a
      const frame = () => new Promise((done) => requestAnimationFrame(done))
      const scale = (el: HTMLElement) => new DOMMatrix(getComputedStyle(el).transform === 'none' ? undefined : getComputedStyle(el).transform).a
      const drawn = (el: HTMLElement) => parseFloat(getComputedStyle(el).backgroundSize)
      const faults: string[] = []
      let frames = 0
      let redrawn = 0
      let last = drawn(veneer)
      let least = Infinity
      let most = 0
      const look = () => {
        frames++
        const z = zoom()
        least = Math.min(least, z)
        most = Math.max(most, z)
        for (const [name, el, tile] of [['veneer', veneer, veneerTile], ['top', top, topTile]] as const) {
          const shown = drawn(el) * scale(el)
          if (Math.abs(shown - tile * z) > 0.01 * tile * z) faults.push(`${name} tile ${shown} at zoom ${z}`)
        }
        const v = veneer.getBoundingClientRect()
        if (v.left > bg.left + 0.5 || v.top > bg.top + 0.5 || v.right < bg.right - 0.5 || v.bottom < bg.bottom - 0.5) faults.push(`veneer ${v.left},${v.top},${v.right},${v.bottom} at zoom ${z}`)
        const now = drawn(veneer)
        if (now !== last) redrawn++
        last = now
      }
      const step = (dir: number) => board.dispatchEvent(new WheelEvent('wheel', { deltaY: 8 * dir, ctrlKey: true, clientX: r.left + r.width * 0.3, clientY: r.top + r.height * 0.6, bubbles: true, cancelable: true }))
      const start = zoom()
      for (let i = 0; i < 300 && zoom() > 0.15; i++) { step(1); await frame(); look() }
      for (let i = 0; i < 300 && zoom() < Math.min(2, start * 4); i++) { step(-1); await frame(); look() }
      const t0 = performance.now()
      while (scale(veneer) !== 1 && performance.now() - t0 < 3000) await frame()
      await frame()
      const z = zoom()
      const atRest = { scales: [scale(veneer), scale(top)], veneer: drawn(veneer) / (veneerTile * z), top: drawn(top) / (topTile * z) }
      return { faults, frames, redrawn, least, most, atRest }
    }, { veneerTile: VENEER_TILE, topTile: TOP_TILE })
    expect(seen.least, 'zoomed out').toBeLessThan(0.16)
    expect(seen.faults, 'frames whose backdrop is not the zoom\'s').toEqual([])
    expect(seen.redrawn, `tiles drawn again in ${seen.frames} frames`).toBeLessThan(seen.frames / 3)
    expect(seen.atRest.scales, 'the veneer and the top light scaled at rest').toEqual([1, 1])
    expect(seen.atRest.veneer, 'the veneer\'s tile at rest, against the zoom\'s').toBeCloseTo(1, 4)
    expect(seen.atRest.top, 'the top light\'s tile at rest, against the zoom\'s').toBeCloseTo(1, 4)
  }, 60000)
})

describe.each(DEVICES)('the records\' layer zoomed out on a %s', (kind, options) => {
  it('is rastered at the zoom shown while zooming, never while panning, and has no hint at rest', async () => {
    const folder = `worldhint${kind}`
    const page = await openSeeded(folder, ['Wh', '#2b8a3e', options], (model) => {
      for (let i = 0; i < 40; i++) model.createObject({ id: `w${i}`, type: 'label', x: (i % 8) * 900, y: Math.floor(i / 8) * 900, content: `W ${i}` })
    })

    const seen = await page.evaluate(async (bound) => {
      const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
      const board = document.querySelector('[data-testid="board"]') as HTMLElement
      const r = board.getBoundingClientRect()
      const zoom = () => new DOMMatrix(world.style.transform).a
      const hint = () => getComputedStyle(world).willChange
      const frame = () => new Promise((done) => requestAnimationFrame(done))
      const rest = async () => { const t0 = performance.now(); while (hint() !== 'auto' && performance.now() - t0 < 3000) await frame(); return hint() }
      const wheel = (init: WheelEventInit) => board.dispatchEvent(new WheelEvent('wheel', { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true, ...init }))
      const before = await rest()
      // Into range first, then rest: the zoom watched starts from a resting camera.
      for (let i = 0; i < 300 && zoom() < 0.5; i++) { wheel({ deltaY: -10, ctrlKey: true }); await frame() }
      const startRest = await rest()
      const faults: string[] = []
      let below = 0
      let belowHinted = 0
      for (let i = 0; i < 300 && zoom() > 0.12; i++) {
        wheel({ deltaY: 8, ctrlKey: true })
        await frame()
        const z = zoom()
        if (z >= bound && hint() !== 'opacity') faults.push(`${hint()} at zoom ${z}`)
        if (z < bound) { below++; if (hint() === 'opacity') belowHinted++ }
      }
      const afterZoom = await rest()
      const panHints = new Set<string>()
      for (let i = 0; i < 40; i++) { wheel({ deltaX: 12, deltaY: 6 }); await frame(); panHints.add(hint()) }
      const afterPan = await rest()
      return { before, startRest, faults, below, belowHinted, afterZoom, panHints: [...panHints], afterPan, zoom: zoom() }
    }, STAND_IN_BELOW)
    expect([seen.before, seen.startRest], 'the hint at rest before zooming').toEqual(['auto', 'auto'])
    expect(seen.faults, 'frames above the stand-in\'s bound not rastered at the zoom shown').toEqual([])
    expect(seen.below, 'frames below the bound').toBeGreaterThan(6)
    expect(seen.belowHinted, `frames below the bound rastered anew, of ${seen.below}`).toBeGreaterThan(0)
    expect(seen.belowHinted, `frames below the bound rastered anew, of ${seen.below}`).toBeLessThan(seen.below / 2)
    expect(seen.afterZoom, 'the hint at rest after the zoom').toBe('auto')
    // (A wheel's gesture may rest between long frames: no hint then.)
    expect(seen.panHints, 'the hints while panning').toContain('transform')
    expect(seen.panHints, 'the hints while panning').not.toContain('opacity')
    expect(seen.afterPan, 'the hint at rest after the pan').toBe('auto')
  }, 60000)
})
