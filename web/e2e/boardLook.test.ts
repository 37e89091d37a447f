import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { boardToClient, closeDevices, devicePage, farPaintedAt, openBoardPage, PHONE } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'

// The board's look at 100 %: a seeded board drawn now against the reference picture of it. Speed-ups of the
// drawing must not show at readable sizes. TAVRIN_LOOK_UPDATE=1 writes the reference instead (from a build whose
// look is the intended one).
const REFERENCE = join(__dirname, 'fixtures', 'board-look.png')
/** The same board far out, drawn as one element per record: the far canvas must paint what those elements showed. */
const FAR_REFERENCE = join(__dirname, 'fixtures', 'board-look-far.png')
/** Labels and events far out, drawn by a build with one element per record, on a page whose clock is fixed. */
const PRINT_REFERENCE = join(__dirname, 'fixtures', 'board-look-far-print.png')
/** Share of pixels that may differ (text anti-aliasing), and by how much a channel may move before a pixel counts. */
const MAX_SHARE = 0.004
const CHANNEL = 24

let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
const peers: BoardPeer[] = []
beforeAll(async () => { host = await startHost(); browser = await launchBrowser() })
afterAll(() => closeDevices(contexts, peers, browser, host))

async function seededBoard(folderId: string) {
  const peer = await openBoardPeer(host, folderId)
  peers.push(peer)
  const kinds = ['text', 'label', 'poll', 'todo', 'text', 'label'] as const
  peer.model.transact(() => {
    kinds.forEach((type, i) => peer.model.createObject({
      id: `r${i}`, type, x: 80 + (i % 3) * 360, y: 60 + Math.floor(i / 3) * 320, content: `Record ${i}`, rotation: (i % 3) - 1,
      ...(type === 'text' && i === 0 ? { heading: 'Leads' } : {}),
    }))
    const styles = ['red', 'twine', 'chalk', 'dashed'] as const
    for (let t = 0; t < 4; t++) {
      peer.model.createConnection({ id: `t${t}`, sourceObjectId: `r${t}`, sourcePinId: `r${t}-pin-top-left`, targetObjectId: `r${t + 2}`, targetPinId: `r${t + 2}-pin-top-left`, style: styles[t]! })
    }
  })
}

/** Waits until the board is drawn and still: textures composed, fonts loaded, nothing animating. */
async function settled(page: Page, count: number) {
  await page.locator('[data-board-record]').nth(count - 1).waitFor({ timeout: 15000 })
  await page.locator('.board-bg[data-composed="yes"]').waitFor({ timeout: 15000 })
  await page.evaluate(async () => {
    await document.fonts.ready
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  })
  await page.waitForTimeout(400)
}

/** Share of pixels of two PNGs that differ by more than `channel` in any colour channel, worked out in the page. */
function differingShare(page: Page, a: Buffer, b: Buffer, channel: number) {
  return page.evaluate(async ([a, b, channel]) => {
    const pixels = async (b64: string) => {
      const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob())
      const c = new OffscreenCanvas(img.width, img.height)
      const g = c.getContext('2d')!
      g.drawImage(img, 0, 0)
      return g.getImageData(0, 0, img.width, img.height)
    }
    const [x, y] = [await pixels(a as string), await pixels(b as string)]
    if (x.width !== y.width || x.height !== y.height) return 1
    let differ = 0
    for (let i = 0; i < x.data.length; i += 4) {
      for (let k = 0; k < 3; k++) if (Math.abs(x.data[i + k]! - y.data[i + k]!) > (channel as number)) { differ++; break }
    }
    return differ / (x.width * x.height)
  }, [a.toString('base64'), b.toString('base64'), channel] as const)
}

/** How many cards the far canvas paints (0 without one). */
const farCount = (page: Page) => page.evaluate(() => Number(document.querySelector('[data-testid="far-canvas"]')?.getAttribute('data-count') ?? 0))

/** The client point of a record's box at f of its size, shifted by dy board px. */
async function onScreen(page: Page, peer: BoardPeer, id: string, f = 0.5, dy = 0): Promise<[number, number]> {
  const r = peer.model.record(id)!
  return await boardToClient(page, r.x + r.width * f, r.y + r.height * f + dy)
}

describe('the board at readable sizes', () => {
  it('looks as the reference picture at 100 %, and far out draws paper alone until it comes back', async () => {
    await seededBoard('lookboard')
    const page = await devicePage(browser, host, contexts, 'Ann', '#d9480f')
    await openBoardPage(page, host, 'lookboard')
    await settled(page, 6)
    const world = page.getByTestId('board-world')
    expect(await world.evaluate((el) => (el as HTMLElement).style.transform)).toContain('scale(1)')
    const shot = await page.screenshot()
    mkdirSync(screenshotDir, { recursive: true })
    writeFileSync(join(screenshotDir, 'board-look.png'), shot)
    if (process.env.TAVRIN_LOOK_UPDATE && process.env.TAVRIN_LOOK_UPDATE !== 'far') {
      mkdirSync(dirname(REFERENCE), { recursive: true })
      writeFileSync(REFERENCE, shot)
    } else {
      expect(existsSync(REFERENCE), 'the reference picture e2e/fixtures/board-look.png').toBe(true)
      const share = await differingShare(page, readFileSync(REFERENCE), shot, CHANNEL)
      expect(share, `share of differing pixels (picture in ${screenshotDir}/board-look.png)`).toBeLessThan(MAX_SHARE)
    }

    // Far out (an eighth), notes, polls and to-do lists draw their paper without text or pins; back at 100 % their faces return.
    // A record far away makes room for the camera to go out that far.
    peers[0]!.model.createObject({ id: 'away', type: 'label', x: 14000, y: 9000, content: 'Away' })
    await page.locator('[data-record-id="away"]').waitFor({ state: 'attached', timeout: 5000 }).catch(() => {})
    await page.waitForTimeout(200)
    const zoomBy = (deltaY: number, steps: number) => page.evaluate(([d, n]) => {
      const board = document.querySelector('[data-testid="board"]') as HTMLElement
      const r = board.getBoundingClientRect()
      for (let i = 0; i < (n as number); i++) board.dispatchEvent(new WheelEvent('wheel', { deltaY: d as number, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
    }, [deltaY, steps] as const)
    await zoomBy(10, 21)
    const cards = ['r0', 'r2', 'r3', 'r4']
    const textOrPins = (id: string) => page.locator(`[data-record-id="${id}"] [data-pin], [data-record-id="${id}"] [data-testid="note-text"]`).count()
    await expect.poll(async () => (await Promise.all(cards.map(textOrPins))).reduce((a, b) => a + b, 0), { timeout: 5000, message: 'cards without text or pins' }).toBe(0)
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    await page.waitForTimeout(400)
    // The picture far out is the one the cards drew as elements of their own.
    const farShot = await page.screenshot()
    writeFileSync(join(screenshotDir, 'board-look-far.png'), farShot)
    if (process.env.TAVRIN_LOOK_UPDATE === '1' || process.env.TAVRIN_LOOK_UPDATE === 'far') {
      mkdirSync(dirname(FAR_REFERENCE), { recursive: true })
      writeFileSync(FAR_REFERENCE, farShot)
    } else {
      const share = await differingShare(page, readFileSync(FAR_REFERENCE), farShot, CHANNEL)
      expect(share, `share of differing pixels far out (picture in ${screenshotDir}/board-look-far.png)`).toBeLessThan(MAX_SHARE)
    }
    // The cards are painted on one canvas, not drawn as elements.
    const canvas = page.getByTestId('far-canvas')
    await expect.poll(() => farCount(page), { timeout: 5000, message: 'cards and labels on the far canvas' }).toBeGreaterThanOrEqual(6)
    for (const id of cards) {
      expect(await page.locator(`[data-record-id="${id}"]`).count(), id).toBe(0)
      const r = peers[0]!.model.record(id)!
      expect(await farPaintedAt(page, r.x + r.width / 2, r.y + 12), id).toBe(true)
    }
    expect(await farPaintedAt(page, 600, 1000), 'below the cards').toBe(false)
    // Labels are painted with their line too.
    const label = peers[0]!.model.record('r1')!
    expect(await farPaintedAt(page, label.x + label.width / 2, label.y + label.height / 2), 'a label painted').toBe(true)
    expect(await page.locator('[data-record-id="r1"]').count()).toBe(0)
    expect(await page.locator('.thread[data-thread-id]').count()).toBeGreaterThan(0)
    // A click on a painted card selects it, and it takes its element back while selected.
    await page.mouse.click(...(await onScreen(page, peers[0]!, 'r3')))
    await page.locator('[data-record-id="r3"].is-selected').waitFor({ timeout: 5000 })
    await page.mouse.click(...(await onScreen(page, peers[0]!, 'r3', 0.5, 600)))
    await expect.poll(() => page.locator('[data-record-id="r3"]').count(), { timeout: 5000, message: 'the card painted again once let go' }).toBe(0)
    // A painted card is dragged as its element was.
    const [sx, sy] = await onScreen(page, peers[0]!, 'r4')
    const x0 = peers[0]!.model.record('r4')!.x
    await page.mouse.move(sx, sy)
    await page.mouse.down()
    for (let i = 1; i <= 8; i++) await page.mouse.move(sx + i * 5, sy)
    await page.mouse.up()
    await expect.poll(() => peers[0]!.model.record('r4')!.x - x0, { timeout: 5000, message: 'the card moved by the drag' }).toBeGreaterThan(200)
    // Back to the seeded records at 100 %: the far record goes, and frame all shows the rest.
    peers[0]!.model.deleteObject('away')
    await page.getByTestId('tool-frame-all').click()
    await expect.poll(() => canvas.count(), { timeout: 5000, message: 'faces back at 100 %' }).toBe(0)
    await expect.poll(() => page.locator('[data-board-record] [data-pin]').count(), { timeout: 5000, message: 'pins back' }).toBeGreaterThan(0)
  }, 60000)

  it('on a phone, a tap on a card or a label painted far out selects it without moving it, and a tap beside it lets it go', async () => {
    await seededBoard('farphone')
    const peer = peers[peers.length - 1]!
    // Far below, so that the board opens framed far out with the cards in view.
    peer.model.createObject({ id: 'away', type: 'label', x: 80, y: 7000, content: 'Away' })
    const page = await devicePage(browser, host, contexts, 'Cy', '#2f9e44', PHONE)
    await openBoardPage(page, host, 'farphone')
    await page.waitForTimeout(300)
    // Out about the card, so that it stays in view.
    await page.evaluate(([x, y]) => {
      const board = document.querySelector('[data-testid="board"]') as HTMLElement
      for (let i = 0; i < 24; i++) board.dispatchEvent(new WheelEvent('wheel', { deltaY: 10, ctrlKey: true, clientX: x, clientY: y, bubbles: true, cancelable: true }))
    }, await onScreen(page, peer, 'r3'))
    await expect.poll(() => farCount(page), { timeout: 8000, message: 'cards on the far canvas' }).toBeGreaterThanOrEqual(4)
    await page.waitForTimeout(400)
    mkdirSync(screenshotDir, { recursive: true })
    writeFileSync(join(screenshotDir, 'board-look-far-phone.png'), await page.screenshot())
    // A to-do list and a label, both painted.
    for (const [id, x] of [['r3', 80], ['r1', 440]] as const) {
      expect(await page.locator(`[data-record-id="${id}"]`).count(), id).toBe(0)
      await page.touchscreen.tap(...(await onScreen(page, peer, id)))
      await page.locator(`[data-record-id="${id}"].is-selected`).waitFor({ timeout: 5000 })
      await page.touchscreen.tap(...(await onScreen(page, peer, id, 0.5, 600)))
      await expect.poll(() => page.locator(`[data-record-id="${id}"]`).count(), { timeout: 5000, message: `${id} painted again once let go` }).toBe(0)
      expect(peer.model.record(id)!.x, id).toBe(x)
    }
  }, 60000)

  it('far out, labels and events are painted as their elements drew them, and a press on one is its own', async () => {
    const peer = await openBoardPeer(host, 'farprint')
    peers.push(peer)
    peer.model.transact(() => {
      const label = (id: string, x: number, y: number, extra: Record<string, unknown>) => peer.model.createObject({ id, type: 'label', x, y: y + 900, content: '', ...extra })
      label('l0', 0, 0, { content: 'Witness list', rotation: -1 })
      label('l1', 500, 0, { content: 'North yard', width: 1500, height: 380, fontSize: 120, textColor: '#7f1d1d' })
      label('l2', 0, 300, {})
      label('l3', 2200, 0, { content: 'Meeting points along the river and the old mill', width: 760, height: 420, fontSize: 64 })
      label('l4', 0, 700, { content: 'Follow up', width: 1000, height: 220, fontSize: 96, fontFamily: 'Caveat, cursive', rotation: 3 })
      const event = (id: string, x: number, y: number, extra: Record<string, unknown>) => peer.model.createObject({ id, type: 'event', x, y: y + 900, content: '', height: 420, ...extra })
      event('e0', 1200, 700, {})
      event('e1', 1700, 700, { date: '2027-03-14', time: '18:30', heading: 'Town hall', content: 'Bring the flyers', eventType: 'meeting' })
      event('e2', 2200, 700, { date: '2026-12-30', repeat: 'yearly', eventType: 'workshop' })
      event('e3', 2700, 700, { date: '2026-01-05', heading: 'Cleanup', eventType: 'deadline' })
    })
    // Out about the records' middle, just below the far zoom (a record far away makes room for the camera to go out).
    const farView = async (page: Page) => {
      await openBoardPage(page, host, 'farprint')
      await page.locator('[data-board-record], [data-testid="far-canvas"]').first().waitFor({ state: 'attached', timeout: 15000 })
      await page.locator('.board-bg[data-composed="yes"]').waitFor({ timeout: 15000 })
      if (!peer.model.record('away')) {
        peer.model.createObject({ id: 'away', type: 'label', x: 14000, y: 9000, content: 'Away' })
        await page.waitForTimeout(300)
      }
      const zoom = () => page.getByTestId('board-world').evaluate((el) => new DOMMatrix((el as HTMLElement).style.transform).a)
      const [cx, cy] = await boardToClient(page, 1650, 1460)
      for (let i = 0; i < 40 && (await zoom()) >= 0.145; i++) {
        await page.evaluate(([x, y]) => {
          const board = document.querySelector('[data-testid="board"]') as HTMLElement
          board.dispatchEvent(new WheelEvent('wheel', { deltaY: 10, ctrlKey: true, clientX: x, clientY: y, bubbles: true, cancelable: true }))
        }, [cx, cy] as const)
        await page.waitForTimeout(60)
      }
      await expect.poll(zoom, { timeout: 5000, message: 'below the far zoom' }).toBeLessThan(0.15)
    }
    const page = await devicePage(browser, host, contexts, 'Di', '#7048e8', { timezoneId: 'UTC', locale: 'en-US' })
    // The pages' days and the distance to them read the same on every run.
    await page.clock.setFixedTime(new Date('2026-12-27T12:00:00Z'))
    await farView(page)
    await page.evaluate(async () => {
      await document.fonts.ready
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    })
    await page.waitForTimeout(600)
    const shot = await page.screenshot()
    mkdirSync(screenshotDir, { recursive: true })
    writeFileSync(join(screenshotDir, 'board-look-far-print.png'), shot)
    if (process.env.TAVRIN_LOOK_UPDATE === 'print') {
      mkdirSync(dirname(PRINT_REFERENCE), { recursive: true })
      writeFileSync(PRINT_REFERENCE, shot)
      return
    }
    const share = await differingShare(page, readFileSync(PRINT_REFERENCE), shot, CHANNEL)
    expect(share, `share of differing pixels (picture in ${screenshotDir}/board-look-far-print.png)`).toBeLessThan(MAX_SHARE)
    // Painted, with no elements of their own.
    const ids = ['l0', 'l1', 'l2', 'l3', 'l4', 'e0', 'e1', 'e2', 'e3']
    for (const id of ids) {
      expect(await page.locator(`[data-record-id="${id}"]`).count(), id).toBe(0)
      const r = peer.model.record(id)!
      expect(await farPaintedAt(page, r.x + r.width / 2, r.y + r.height / 2), id).toBe(true)
    }
    // A click on a painted label selects it; a dated event is dragged as its element was; an undated one is not.
    // (On a page of its own: presses tell clicks and drags apart by the time, which the first page holds still.)
    const p2 = await devicePage(browser, host, contexts, 'Ed', '#0ca678')
    peer.model.deleteObject('away')
    await farView(p2)
    await expect.poll(() => farCount(p2), { timeout: 5000, message: 'painted on the second page' }).toBeGreaterThanOrEqual(ids.length)
    await p2.mouse.click(...(await onScreen(p2, peer, 'l1')))
    await p2.locator('[data-record-id="l1"].is-selected').waitFor({ timeout: 5000 })
    await p2.mouse.click(...(await onScreen(p2, peer, 'l1', 0.5, 3000)))
    await expect.poll(() => p2.locator('[data-record-id="l1"]').count(), { timeout: 5000, message: 'the label painted again once let go' }).toBe(0)
    const drag = async (id: string) => {
      const [sx, sy] = await onScreen(p2, peer, id, 0.5, -100)
      const x0 = peer.model.record(id)!.x
      await p2.mouse.move(sx, sy)
      await p2.mouse.down()
      for (let i = 1; i <= 8; i++) await p2.mouse.move(sx + i * 5, sy)
      await p2.mouse.up()
      return x0
    }
    const e1x = await drag('e1')
    await expect.poll(() => peer.model.record('e1')!.x - e1x, { timeout: 5000, message: 'the event moved by the drag' }).toBeGreaterThan(200)
    const e0x = await drag('e0')
    await p2.waitForTimeout(300)
    expect(peer.model.record('e0')!.x, 'an undated event stays').toBe(e0x)
    // A press on a painted label's pin starts a thread, as on its pin.
    const l3 = peer.model.record('l3')!
    const [px, py] = await boardToClient(p2, l3.x + 24, l3.y + 12)
    await p2.mouse.click(px, py)
    await p2.mouse.move(px + 120, py + 60)
    await expect.poll(() => p2.getByTestId('loose-thread').count(), { timeout: 5000, message: 'a loose thread from the pin' }).toBeGreaterThan(0)
    await p2.keyboard.press('Escape')
  }, 60000)

  it('far out an undated event draws its form as shapes, with no month of day buttons, and its form returns close in', async () => {
    const peer = await openBoardPeer(host, 'eventfar')
    peers.push(peer)
    peer.model.createObject({ id: 'ev', type: 'event', x: 80, y: 60, content: '' })
    const page = await devicePage(browser, host, contexts, 'Bo', '#1c7ed6')
    await openBoardPage(page, host, 'eventfar')
    const ev = page.locator('[data-record-id="ev"]')
    await ev.getByTestId('date-picker').waitFor({ timeout: 15000 })
    expect(await ev.getByTestId('event-form-sketch').count()).toBe(0)
    peer.model.createObject({ id: 'away', type: 'label', x: 14000, y: 9000, content: 'Away' })
    await page.waitForTimeout(300)
    // Sixteen steps of a tenth each: about 20 %, where the form's print would be 2 to 3 px.
    await page.evaluate(() => {
      const board = document.querySelector('[data-testid="board"]') as HTMLElement
      const r = board.getBoundingClientRect()
      for (let i = 0; i < 16; i++) board.dispatchEvent(new WheelEvent('wheel', { deltaY: 10, ctrlKey: true, clientX: r.left + 40, clientY: r.top + 40, bubbles: true, cancelable: true }))
    })
    await expect.poll(() => ev.getByTestId('event-form-sketch').count(), { timeout: 5000, message: 'the form drawn as shapes' }).toBe(1)
    expect(await ev.locator('button, input').count()).toBe(0)
    // Its calendar page, whose big print still reads, stays as it is; nothing far out wrote a height.
    expect(await ev.getByTestId('event-day').textContent()).toBe('·')
    const height = peer.model.record('ev')!.height
    peer.model.deleteObject('away')
    await page.getByTestId('tool-frame-all').click()
    await ev.getByTestId('date-picker').waitFor({ timeout: 5000 })
    expect(await ev.getByTestId('event-form-sketch').count()).toBe(0)
    expect(await ev.getByTestId('event-post').isDisabled()).toBe(true)
    expect(peer.model.record('ev')!.height).toBeGreaterThanOrEqual(height)
  }, 60000)
})

describe('the far canvas while it paints', () => {
  // Records shown in one frame stay shown in every later frame, as their element or painted, until the board is
  // still; returns the frames watched and how many of them the canvas was painting in.
  type Wheel = { deltaX?: number; deltaY: number; ctrlKey: boolean }
  const watchFrames = (page: Page, records: { id: string; x: number; y: number }[], wheel: Wheel, steps: number) => page.evaluate(async ([records, wheel, steps]) => {
    const board = document.querySelector('[data-testid="board"]') as HTMLElement
    const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
    const r = board.getBoundingClientRect()
    const shown = new Set<string>()
    const lost: string[] = []
    const look = () => {
      const c = document.querySelector('[data-testid="far-canvas"]') as HTMLCanvasElement | null
      const px = c && c.width > 1 ? c.getContext('2d')!.getImageData(0, 0, c.width, c.height) : null
      const k = c ? c.width / parseFloat(c.style.width) : 0
      const painted = (x: number, y: number) => {
        if (!c || !px) return false
        const i = Math.floor((x - parseFloat(c.style.left)) * k)
        const j = Math.floor((y - parseFloat(c.style.top)) * k)
        return i >= 0 && j >= 0 && i < px.width && j < px.height && px.data[(j * px.width + i) * 4 + 3]! > 0
      }
      for (const rec of records) {
        const now = !!document.querySelector(`[data-record-id="${rec.id}"][data-board-record]`) || painted(rec.x, rec.y)
        if (now) { shown.add(rec.id); continue }
        // Out of the view it may go.
        const at = new DOMMatrix(world.style.transform).transformPoint(new DOMPoint(rec.x, rec.y))
        const inView = at.x >= 0 && at.y >= 0 && at.x <= r.width && at.y <= r.height
        if (inView && shown.has(rec.id) && lost.length < 5) lost.push(`${rec.id} at frame ${frames}`)
      }
    }
    let frames = 0
    let paintingFrames = 0
    let quiet = 0
    let count = -1
    look()
    for (let i = 0; i < steps; i++) board.dispatchEvent(new WheelEvent('wheel', { ...wheel, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
    const start = performance.now()
    while (quiet < 20 && performance.now() - start < 10000) {
      await new Promise((done) => requestAnimationFrame(done))
      frames++
      look()
      const painting = !!document.querySelector('[data-far-canvas][data-painting]')
      if (painting) paintingFrames++
      const n = document.querySelectorAll('[data-board-record]').length
      quiet = painting || n !== count ? 0 : quiet + 1
      count = n
    }
    return { frames, paintingFrames, lost, zoom: new DOMMatrix(world.style.transform).a, settled: quiet >= 20 }
  }, [records, wheel, steps] as const)

  it('a record once shown stays shown, as its element or painted, while the board turns to paint and back', async () => {
    const peer = await openBoardPeer(host, 'farpaint')
    peers.push(peer)
    const records: { id: string; x: number; y: number }[] = []
    peer.model.transact(() => {
      for (let i = 0; i < 480; i++) {
        const x = (i % 24) * 300
        const y = Math.floor(i / 24) * 260
        const type = i % 7 === 3 ? 'label' : i % 5 === 1 ? 'poll' : 'text'
        peer.model.createObject({ id: `p${i}`, type, x, y, content: type === 'poll' ? '' : `Paint ${i}` })
        records.push({ id: `p${i}`, x: x + 100, y: y + 60 })
      }
    })
    const page = await devicePage(browser, host, contexts, 'Fa', '#e8590c')
    await openBoardPage(page, host, 'farpaint')
    await page.locator('.board-bg[data-composed="yes"]').waitFor({ timeout: 15000 })
    // In to readable sizes, out far past the far zoom, and in again: every step in one go.
    const zoomIn = { deltaY: -10, ctrlKey: true }
    const inside = await watchFrames(page, records, zoomIn, 200)
    expect(inside.settled, 'the board still after zooming in').toBe(true)
    expect(inside.zoom).toBeGreaterThan(0.3)
    const out = await watchFrames(page, records, { deltaY: 10, ctrlKey: true }, 200)
    expect(out.settled, 'the board still after zooming out').toBe(true)
    expect(out.zoom).toBeLessThan(0.15)
    expect(out.lost, 'records shown neither as elements nor painted while zooming out').toEqual([])
    // The far view took frames of painting, not one.
    expect(out.paintingFrames).toBeGreaterThan(1)
    expect(await page.locator('[data-board-record]').count(), 'no elements left far out').toBe(0)
    // A pan far out moves the drawn area: the canvas moves its pixels and paints what came in.
    for (const deltaX of [600, -600]) {
      const pan = await watchFrames(page, records, { deltaX, deltaY: 0, ctrlKey: false }, 1)
      expect(pan.lost, `records shown neither as elements nor painted after a pan by ${deltaX}`).toEqual([])
    }
    const back = await watchFrames(page, records, zoomIn, 200)
    expect(back.lost, 'records shown neither as elements nor painted while zooming in').toEqual([])
    expect(back.zoom).toBeGreaterThan(0.3)
  }, 90000)
})
