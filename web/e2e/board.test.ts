import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { boardToClient, choosePeer, closeDevices, devicePage, LAPTOP, openBoardPage, PHONE, recordOn, type ContextOptions } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'
import * as Y from 'yjs'
import WebSocket from 'ws'
import { DocSession } from '../app/lib/docSession'

let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
const peers: BoardPeer[] = []

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
})
afterAll(() => closeDevices(contexts, peers, browser, host))

const device = (name: string, options: ContextOptions = {}) =>
  devicePage(browser, host, contexts, name, name === 'Ann' ? '#d9480f' : '#1971c2', options)
const openBoard = (page: Page, folderId: string) => openBoardPage(page, host, folderId)

async function seeded(folderId: string, records: { id: string; type: 'text' | 'label' | 'image'; x: number; y: number }[]) {
  const peer = await openBoardPeer(host, folderId)
  peers.push(peer)
  peer.model.transact(() => { for (const r of records) peer.model.createObject(r) })
  return peer
}

const record = recordOn
const centre = async (page: Page, id: string) => {
  const b = (await record(page, id).boundingBox())!
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 }
}
/** The place a record is drawn at, in board px (a lifted record 2 px higher): its style's place, moved by its translate. */
const drawnAt = (page: Page, id: string) => record(page, id).evaluate((el) => {
  const { left, top } = (el as HTMLElement).style
  const t = getComputedStyle(el).translate
  const [dx = 0, dy = 0] = t === 'none' ? [] : t.split(' ').map(parseFloat)
  return left && top ? [parseFloat(left) + dx, parseFloat(top) + dy] : null
})
const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir, `board-${name}.png`) })
/** The middle of a thread's hit path: on screen, and in board px. */
const threadMiddle = (page: Page, id: string) => page.locator(`path.thread__hit[data-thread-id="${id}"]`).evaluate((el) => {
  const path = el as SVGPathElement
  const p = path.getPointAtLength(path.getTotalLength() / 2)
  const m = path.getScreenCTM()!
  return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f, board: { x: p.x, y: p.y } }
})
const pin = (id: string, corner: 'left' | 'right') => `${id}-pin-top-${corner}`
const stored = (peer: BoardPeer, id: string) => { const r = peer.model.record(id); return r && [r.x, r.y, r.width, r.height] }

describe('two devices on one board', () => {
  let a: Page
  let b: Page
  let peer: BoardPeer

  beforeAll(async () => {
    peer = await seeded('e2eboard', [
      { id: 'n1', type: 'text', x: 100, y: 100 }, { id: 'n2', type: 'text', x: 400, y: 100 },
      { id: 'l1', type: 'label', x: 100, y: 400 }, { id: 'n3', type: 'text', x: 700, y: 400 },
    ])
    a = await device('Ann')
    b = await device('Bo')
    await openBoard(a, 'e2eboard')
    await openBoard(b, 'e2eboard')
    await record(b, 'n1').waitFor()
  })

  it('a drag lands on the grid and the other device sees it while it happens', async () => {
    const from = await centre(a, 'n1')
    await a.mouse.move(from.x, from.y)
    await a.mouse.down()
    const zoom = await a.evaluate(() => Number(/scale\(([\d.]+)\)/.exec((document.querySelector('[data-testid="board-world"]') as HTMLElement).style.transform)?.[1]))
    for (let i = 1; i <= 10; i++) await a.mouse.move(from.x + (i * 53) / 10 * zoom, from.y + (i * 31) / 10 * zoom)
    // Live on the other device through presence only (lifted): the document still holds the old place.
    await expect.poll(() => drawnAt(b, 'n1')).toEqual([160, 138])
    expect(stored(peer, 'n1')!.slice(0, 2)).toEqual([100, 100])
    await expect.poll(() => record(b, 'n1').getAttribute('class')).toContain('is-lifted')
    await shot(b, 'peer-drag')
    await a.mouse.up()
    await expect.poll(() => stored(peer, 'n1')!.slice(0, 2)).toEqual([160, 140])
    await expect.poll(() => drawnAt(b, 'n1')).toEqual([160, 140])
    // The drop and the withdrawn drag presence arrive apart; the lift ends with the second.
    await expect.poll(() => record(b, 'n1').getAttribute('class')).not.toContain('is-lifted')
  })

  it('a resize stops at 80 x 60', async () => {
    await record(a, 'l1').click()
    const grip = record(a, 'l1').locator('[data-grip]')
    const g = (await grip.boundingBox())!
    await a.mouse.move(g.x + g.width / 2, g.y + g.height / 2)
    await a.mouse.down()
    await a.mouse.move(g.x - 300, g.y - 200, { steps: 8 })
    await shot(a, 'resize-limit')
    await a.mouse.up()
    await expect.poll(() => stored(peer, 'l1')!.slice(2)).toEqual([80, 60])
  })

  it('a marquee selects the records it overlaps, and one undo takes back their move', async () => {
    const n2 = (await record(a, 'n2').boundingBox())!
    const n3 = (await record(a, 'n3').boundingBox())!
    await a.keyboard.down('Shift')
    await a.mouse.move(n2.x - 30, n2.y - 30)
    await a.mouse.down()
    await a.mouse.move(n3.x + 20, n3.y + 20, { steps: 6 })
    await shot(a, 'marquee')
    await a.mouse.up()
    await a.keyboard.up('Shift')
    await expect.poll(() => a.locator('.board-record.is-selected').evaluateAll((els) => els.map((e) => e.getAttribute('data-record-id')).sort())).toEqual(['n2', 'n3'])
    const from = await centre(a, 'n2')
    await a.mouse.move(from.x, from.y)
    await a.mouse.down()
    await a.mouse.move(from.x + 120, from.y + 100, { steps: 6 })
    await a.mouse.up()
    await expect.poll(() => stored(peer, 'n3')!.slice(0, 2)).not.toEqual([700, 400])
    expect(stored(peer, 'n2')!.slice(0, 2)).not.toEqual([400, 100])
    await a.keyboard.press('Control+z')
    await expect.poll(() => [stored(peer, 'n2')!.slice(0, 2), stored(peer, 'n3')!.slice(0, 2)]).toEqual([[400, 100], [700, 400]])
  })

  it('a thread is tied with two clicks and removed with Delete', async () => {
    await a.keyboard.press('Escape')
    await a.locator('[data-pin-id="n1-pin-top-right"]').click()
    await a.mouse.move(700, 500)
    await a.locator('[data-testid="loose-thread"]').waitFor()
    await a.locator('[data-pin-id="n2-pin-top-left"]').click()
    await expect.poll(() => peer.model.connections.size).toBe(1)
    const id = [...peer.model.connections.keys()][0]!
    await b.locator(`.thread[data-thread-id="${id}"]`).waitFor()
    await shot(b, 'thread')
    const mid = await a.locator(`path.thread__hit[data-thread-id="${id}"]`).evaluate((el) => {
      const path = el as SVGPathElement
      const p = path.getPointAtLength(path.getTotalLength() / 2)
      const m = path.getScreenCTM()!
      return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f }
    })
    await a.mouse.click(mid.x, mid.y)
    await a.locator('[data-testid="thread-chip"]').waitFor()
    await shot(a, 'thread-chip')
    await a.keyboard.press('Delete')
    await expect.poll(() => peer.model.connections.size).toBe(0)
    await b.locator(`.thread[data-thread-id="${id}"]`).waitFor({ state: 'detached' })
    expect(peer.model.record('n1')).not.toBeNull()
  })

  it('threads lie above records: a click where one crosses a record selects the thread', async () => {
    await a.keyboard.press('Escape')
    const id = peer.model.createConnection({ sourceObjectId: 'l1', sourcePinId: pin('l1', 'right'), targetObjectId: 'n2', targetPinId: pin('n2', 'left'), style: 'dashed' })
    await a.locator(`.thread[data-thread-id="${id}"]`).waitFor()
    const mid = await threadMiddle(a, id)
    peer.model.createObject({ id: 'cover', type: 'text', x: Math.round(mid.board.x - 100), y: Math.round(mid.board.y - 75) })
    await record(a, 'cover').waitFor()
    expect(await a.evaluate(({ x, y }) => !!document.elementFromPoint(x, y)?.closest('[data-thread-hit]'), mid)).toBe(true)
    await a.mouse.click(mid.x, mid.y)
    await a.locator('[data-testid="thread-chip"]').waitFor()
    expect(await record(a, 'cover').getAttribute('class')).not.toContain('is-selected')
    await shot(a, 'thread-over-record')
    await a.keyboard.press('Escape')
    peer.model.transact(() => { peer.model.deleteConnection(id); peer.model.deleteObjects(['cover']) })
    await record(a, 'cover').waitFor({ state: 'detached' })
  })

  it('the add menu places a contact card picked from the index', async () => {
    const index = new DocSession(`office:${host.officeId}/index`, { awareness: false, WebSocketImpl: WebSocket as unknown as typeof globalThis.WebSocket })
    index.connect(`ws://127.0.0.1:${host.wsPort}`)
    await index.whenSynced()
    const cardId = 'c0ffee00c0ffee00c0ffee00c0ffee00'
    index.doc.transact(() => {
      const card = new Y.Map<unknown>()
      for (const [k, v] of Object.entries({ name: 'Dana Reyes', role: 'Witness', org: '', dept: '', note: '', photoPath: '', createdAt: 1, updatedAt: 1 })) card.set(k, v)
      index.doc.getMap('cards').set(cardId, card)
    })
    try {
      await a.mouse.click(1150, 720, { button: 'right' })
      await a.getByTestId('add-menu').locator('[data-kind="contactCard"]').click()
      await a.getByRole('dialog', { name: 'Place a contact card' }).waitFor()
      await a.getByTestId('card-picker').getByRole('option', { name: /Dana Reyes/ }).click()
      await expect.poll(() => [...peer.model.objects.values()].some((r) => r.get('type') === 'contactCard')).toBe(true)
      const placed = [...peer.model.objects.keys()].find((k) => peer.model.record(k)!.type === 'contactCard')!
      const r = peer.model.record(placed)!
      expect([r.contactId, r.name, r.role]).toEqual([cardId, 'Dana Reyes', 'Witness'])
      await a.getByTestId('add-menu').waitFor({ state: 'detached' })
      await a.getByRole('dialog').waitFor({ state: 'detached' })
      peer.model.deleteObjects([placed])
    } finally {
      index.destroy()
    }
  })

  it('following a peer travels with their view until the follower stops', async () => {
    await choosePeer(b, 'Ann')
    await b.getByTestId('follow-cordon').waitFor()
    await a.mouse.move(640, 700)
    for (let i = 0; i < 8; i++) await a.mouse.wheel(0, 120)
    const viewOf = (page: Page) => page.evaluate(() => {
      const t = (document.querySelector('[data-testid="board-world"]') as HTMLElement).style.transform
      const m = /translate\(([-\d.]+)px, ([-\d.]+)px\) scale\(([\d.]+)\)/.exec(t)!
      const [x, y, z] = [Number(m[1]), Number(m[2]), Number(m[3])]
      return { cx: (640 - x) / z, cy: (400 - y) / z, zoom: z }
    })
    await expect.poll(async () => {
      const [va, vb] = [await viewOf(a), await viewOf(b)]
      return Math.abs(va.cx - vb.cx) < 2 && Math.abs(va.cy - vb.cy) < 2
    }).toBe(true)
    await shot(b, 'following')
    await b.getByTestId('stop-following').click()
    await b.getByTestId('follow-cordon').waitFor({ state: 'detached' })
    // A wheel turn also ends following at once.
    await choosePeer(b, 'Ann')
    await b.getByTestId('follow-cordon').waitFor()
    await b.mouse.move(640, 400)
    await b.mouse.wheel(0, 40)
    await b.getByTestId('follow-cordon').waitFor({ state: 'detached' })
  })
})

describe('a touch screen', () => {
  it('a long press on a thread selects it and marks it until the finger lifts', async () => {
    const peer = await seeded('e2etouchthread', [{ id: 'u1', type: 'text', x: 0, y: 0 }, { id: 'u2', type: 'text', x: 160, y: 600 }])
    const id = peer.model.createConnection({ sourceObjectId: 'u1', sourcePinId: pin('u1', 'left'), targetObjectId: 'u2', targetPinId: pin('u2', 'right'), style: 'red' })
    const page = await device('Dee', { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true })
    await openBoard(page, 'e2etouchthread')
    await page.locator(`.thread[data-thread-id="${id}"]`).waitFor()
    const mid = await threadMiddle(page, id)
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: mid.x, y: mid.y }] })
    await page.locator(`.thread.is-hovered[data-thread-id="${id}"]`).waitFor()
    await page.getByTestId('thread-chip').waitFor()
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
    await page.locator(`.thread.is-hovered[data-thread-id="${id}"]`).waitFor({ state: 'detached' })
    expect(await page.locator(`.thread.is-selected[data-thread-id="${id}"]`).count()).toBe(1)
    expect(await page.getByTestId('add-menu').count()).toBe(0)
  })

  it('a long press on empty cork opens the add menu, which places a note there', async () => {
    const peer = await seeded('e2etouch', [{ id: 't1', type: 'text', x: 100, y: 100 }])
    const page = await device('Cy', { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true })
    await openBoard(page, 'e2etouch')
    const cdp = await page.context().newCDPSession(page)
    const point = { x: 200, y: 600 }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] })
    await page.getByTestId('add-menu').waitFor()
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
    await shot(page, 'touch-add-menu')
    await page.getByTestId('add-menu').locator('[data-kind="label"]').tap()
    await expect.poll(() => [...peer.model.objects.keys()].length).toBe(2)
    const placed = [...peer.model.objects.keys()].find((k) => k !== 't1')!
    const r = peer.model.record(placed)!
    expect(r.type).toBe('label')
    expect([r.x % 20, r.y % 20]).toEqual([0, 0])
    await page.getByTestId('add-menu').waitFor({ state: 'detached' })
    await record(page, placed).waitFor()
  })
})

/** Points along a thread as drawn (its hit path at 0, a half and the whole of its length), in client px. */
const threadPoints = (page: Page, id: string) => page.locator(`path.thread__hit[data-thread-id="${id}"]`).evaluate((el) => {
  const path = el as SVGPathElement
  const m = path.getScreenCTM()!
  return [0, 0.5, 1].map((f) => {
    const p = path.getPointAtLength(path.getTotalLength() * f)
    return [p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f]
  })
})
/** Two display frames of the page (at most 2 s). */
const frames = (page: Page) => page.evaluate(() => new Promise<void>((done, fail) => {
  const t = setTimeout(() => fail(new Error('no display frame in 2 s')), 2000)
  requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(t); done() }))
}))

describe('a peer drags records tied by threads', () => {
  it.each([['laptop', LAPTOP], ['phone', PHONE]] as const)('on a %s the live threads follow the records', async (name, options) => {
    const folder = `e2elivethreads${name}`
    const peer = await seeded(folder, [{ id: 'a', type: 'text', x: 100, y: 100 }, { id: 'b', type: 'text', x: 500, y: 400 }, { id: 'c', type: 'text', x: 900, y: 100 }])
    // t: both ends in the peer's hands; u: one end stays.
    peer.model.createConnection({ id: 't', sourceObjectId: 'a', sourcePinId: 'a-pin-top-left', targetObjectId: 'b', targetPinId: 'b-pin-top-left', style: 'dashed' })
    peer.model.createConnection({ id: 'u', sourceObjectId: 'a', sourcePinId: 'a-pin-top-left', targetObjectId: 'c', targetPinId: 'c-pin-top-left', style: 'twine' })
    const page = await device(`Dee ${name}`, options)
    await openBoard(page, folder)
    await page.locator('.thread[data-thread-id="t"]').waitFor()
    await page.locator('.thread[data-thread-id="u"]').waitFor()
    const zoom = await page.evaluate(() => Number(/scale\(([\d.]+)\)/.exec((document.querySelector('[data-testid="board-world"]') as HTMLElement).style.transform)?.[1]))
    // A drag over several frames, as a device sends it: the threads are drawn anew or moved on each.
    const at = (k: number) => ({ a: { x: 100 + 20 * k, y: 100 + 10 * k }, b: { x: 500 + 20 * k, y: 400 + 10 * k } })
    for (let k = 1; k <= 6; k++) {
      peer.session.awareness!.setLocalStateField('drag', { objects: at(k) })
      peer.session.awareness!.setLocalStateField('pointer', { x: at(k).b.x + 50, y: at(k).b.y + 40 })
      await page.locator('.board-threads.is-live .thread[data-thread-id="t"]').waitFor({ timeout: 5000 })
      await frames(page)
    }
    await expect.poll(() => drawnAt(page, 'b'), { timeout: 5000 }).toEqual([620, 458])
    const live = { t: await threadPoints(page, 't'), u: await threadPoints(page, 'u') }
    // The peer's pointer is drawn where it points (its dot's centre), every move included.
    const pointedAt = await boardToClient(page, 670, 500)
    await expect.poll(async () => {
      const box = (await page.locator('.peer-pointer__dot').boundingBox())!
      return [Math.round(box.x + box.width / 2 - pointedAt[0]), Math.round(box.y + box.height / 2 - pointedAt[1])]
    }, { timeout: 5000, message: 'the pointer is drawn at the peer\'s point' }).toEqual([0, 0])
    // Dropped where it was dragged to: the threads are drawn at rest, 2 px lower than lifted in the peer's hands.
    peer.model.updateObjects([['a', at(6).a], ['b', at(6).b]])
    peer.session.awareness!.setLocalStateField('drag', null)
    await page.locator('.board-threads.is-live .thread[data-thread-id="t"]').waitFor({ state: 'detached', timeout: 5000 })
    await expect.poll(() => drawnAt(page, 'b'), { timeout: 5000 }).toEqual([620, 460])
    await frames(page)
    const rest = { t: await threadPoints(page, 't'), u: await threadPoints(page, 'u') }
    const lift = 2 * zoom
    const near = (got: number[], want: number[]) => Math.abs(got[0]! - want[0]!) < 0.6 && Math.abs(got[1]! - want[1]!) < 0.6
    for (const [i, p] of live.t.entries()) expect(near(p, [rest.t[i]![0]!, rest.t[i]![1]! - lift]), `thread t, point ${i}: ${p} against ${rest.t[i]}`).toBe(true)
    expect(near(live.u[0]!, [rest.u[0]![0]!, rest.u[0]![1]! - lift]), `thread u, lifted end: ${live.u[0]} against ${rest.u[0]}`).toBe(true)
    expect(near(live.u[2]!, rest.u[2]!), `thread u, resting end: ${live.u[2]} against ${rest.u[2]}`).toBe(true)
  })
})

describe('a peer drags a record across the edge of the drawn area', () => {
  it.each([['laptop', LAPTOP], ['phone', PHONE]] as const)('on a %s keeps the record\'s element while it is held, and lets it go once dropped out of view', async (name, options) => {
    const folder = `e2eheldedge${name}`
    const peer = await seeded(folder, [{ id: 'e', type: 'text', x: 100, y: 100 }])
    const page = await device(`Dee edge ${name}`, options)
    await openBoard(page, folder)
    await record(page, 'e').waitFor()
    // The element drawn now, marked: a record mounted again is a new element without the mark.
    await record(page, 'e').evaluate((el) => { (el as HTMLElement).dataset.heldMark = '1' })
    /** The marked element's drawn place, or what became of it (gone, or another element). */
    const marked = () => page.evaluate(() => {
      const el = document.querySelector<HTMLElement>('[data-record-id="e"][data-board-record]')
      if (!el) return 'not mounted'
      if (el.dataset.heldMark !== '1') return 'mounted again'
      const t = getComputedStyle(el).translate
      const [dx = 0, dy = 0] = t === 'none' ? [] : t.split(' ').map(parseFloat)
      return [parseFloat(el.style.left) + dx, parseFloat(el.style.top) + dy]
    })
    const far = { x: 100 + 40000, y: 100 }
    for (const p of [far, { x: 100, y: 100 }, far]) {
      peer.session.awareness!.setLocalStateField('drag', { objects: { e: p } })
      await expect.poll(marked, { timeout: 5000, message: `record e drawn at ${p.x}, ${p.y} in the peer's hands` }).toEqual([p.x, p.y - 2])
      await frames(page)
      expect(await marked()).toEqual([p.x, p.y - 2])
    }
    // Dropped far out of view: no longer in anyone's hands, it is culled as any record.
    peer.model.updateObjects([['e', far]])
    peer.session.awareness!.setLocalStateField('drag', null)
    await record(page, 'e').waitFor({ state: 'detached', timeout: 5000 })
  })
})
