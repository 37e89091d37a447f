import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import jsQR from 'jsqr'
import * as Y from 'yjs'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { boardToClient, closeDevices, devicePage, farPaintedAt, openBoardPage, recordOn, type ContextOptions, LAPTOP, PHONE } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'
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

const DEVICES = [['laptop', LAPTOP], ['phone', PHONE]] as const
const device = (name: string, options: ContextOptions) => devicePage(browser, host, contexts, name, '#1971c2', options)
const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir, `chrome-${name}.png`) })
const isPhone = (page: Page) => page.viewportSize()!.width < 600
/** A press as the device makes it: a tap on the phone, a click on the laptop. */
const press = async (page: Page, selector: string) => {
  const el = page.locator(selector).first()
  if (isPhone(page)) await el.tap()
  else await el.click()
}
const pressAt = async (page: Page, x: number, y: number) => {
  if (isPhone(page)) await page.touchscreen.tap(x, y)
  else await page.mouse.click(x, y)
}
const worldTransform = (page: Page) => page.getByTestId('board-world').evaluate((el) => (el as HTMLElement).style.transform)
/** The camera's transform once it has stopped moving (animations and coasting end within a second). */
async function settled(page: Page): Promise<string> {
  let last = ''
  const until = Date.now() + 5000
  for (;;) {
    const now = await worldTransform(page)
    if (now === last) return now
    if (Date.now() > until) throw new Error(`the camera kept moving: ${last} then ${now}`)
    last = now
    await page.waitForTimeout(150)
  }
}
/** The camera's transform once it has left `from` and stopped: a move that starts a little later (a framing after
 *  the query rests, the first animation frame under load) is waited for, with a bound, before settled's first look. */
async function settledAfterMove(page: Page, from: string, what: string): Promise<string> {
  await expect.poll(() => worldTransform(page), { message: what, timeout: 5000 }).not.toBe(from)
  return settled(page)
}
/** Zooms in around a point: Ctrl and the wheel on the laptop, two spreading fingers on the phone. */
async function zoomInAt(page: Page, at: { x: number; y: number }) {
  if (!isPhone(page)) {
    await page.mouse.move(at.x, at.y)
    await page.keyboard.down('Control')
    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, -100)
    await page.keyboard.up('Control')
    return
  }
  const cdp = await page.context().newCDPSession(page)
  const fingers = (d: number) => [{ x: at.x - d, y: at.y, id: 1 }, { x: at.x + d, y: at.y, id: 2 }]
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(20) })
  for (let d = 30; d <= 160; d += 10) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(d) })
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
  await cdp.detach()
}
/** A drag across empty cork: the mouse's, or one finger's through touch events. */
async function dragCork(page: Page, from: { x: number; y: number }, to: { x: number; y: number }) {
  if (!isPhone(page)) {
    await page.mouse.move(from.x, from.y)
    await page.mouse.down()
    for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8)
    await page.mouse.up()
    return
  }
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [from] })
  for (let i = 1; i <= 8; i++) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: from.x + ((to.x - from.x) * i) / 8, y: from.y + ((to.y - from.y) * i) / 8 }] })
  await page.waitForTimeout(200)
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
  await cdp.detach()
}
const statusText = (page: Page) => page.getByTestId('status-line').textContent()
const onScreen = async (page: Page, id: string, far?: { x: number; y: number; width: number; height: number } | null) => {
  const size = page.viewportSize()!
  const inView = (x: number, y: number, w: number, h: number) => x >= 0 && y >= 0 && x + w <= size.width && y + h <= size.height
  // Records out of view are not drawn at all; far out, a card may be painted on the far canvas instead.
  if ((await recordOn(page, id).count()) === 0) {
    if (!far || !(await farPaintedAt(page, far.x + far.width / 2, far.y + far.height / 2))) return false
    const [a, z] = [await boardToClient(page, far.x, far.y), await boardToClient(page, far.x + far.width, far.y + far.height)]
    return inView(a[0], a[1], z[0] - a[0], z[1] - a[1])
  }
  const b = await recordOn(page, id).boundingBox()
  return !!b && inView(b.x, b.y, b.width, b.height)
}
const emptyCork = (page: Page) => ({ x: page.viewportSize()!.width - 40, y: page.viewportSize()!.height - 60 })
/** Cards written into the office's index by a Node peer of its room. */
async function indexCards(cards: [string, string, string][]) {
  const session = new DocSession(`office:${host.officeId}/index`, { awareness: false, WebSocketImpl: WebSocket as unknown as typeof globalThis.WebSocket })
  session.connect(`ws://127.0.0.1:${host.wsPort}`)
  await session.whenSynced()
  session.doc.transact(() => {
    for (const [id, name, role] of cards) {
      const card = new Y.Map<unknown>()
      for (const [k, v] of Object.entries({ name, role, org: '', dept: '', note: '', photoPath: '', createdAt: 1, updatedAt: 1 })) card.set(k, v)
      session.doc.getMap('cards').set(id, card)
    }
  })
  peers.push({ session, model: null as never, close: () => session.destroy() })
}
async function caseFile(name: string): Promise<string> {
  const answer = await fetch(`${host.url}/api/folders`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name, color: '#dcc4c4' }),
  })
  return ((await answer.json()) as { id: string }).id
}

function writeNote(peer: BoardPeer, id: string, text: string) {
  const fragment = peer.model.getNoteFragment(id)
  peer.model.doc.transact(() => {
    const p = new Y.XmlElement('paragraph')
    fragment.insert(fragment.length, [p])
    const t = new Y.XmlText()
    p.insert(0, [t])
    t.insert(0, text)
  })
}

/** A board with a signup slot "Tea tent", a note about the team, and records far from both. */
async function seedBoard(folderId: string) {
  const peer = await openBoardPeer(host, folderId)
  peers.push(peer)
  peer.model.transact(() => {
    peer.model.createObject({ id: 'note', type: 'text', x: 100, y: 100, heading: 'Minutes' })
    peer.model.createObject({ id: 'label', type: 'label', x: 420, y: 120, content: 'Bring chairs' })
    peer.model.createObject({ id: 'sheet', type: 'signup', x: 100, y: 420, heading: 'Stalls', slots: [{ id: 's1', label: 'Tea tent', when: 'Sat', places: 2, createdAt: 1 }] })
    peer.model.createObject({ id: 'far', type: 'label', x: 1500, y: 1800, content: 'Parking' })
  })
  writeNote(peer, 'note', 'The team meets at noon')
  return peer
}

describe.each(DEVICES)('the chrome on a %s', (kind, options) => {
  let page: Page
  let peer: BoardPeer
  const board = `chrome${kind}`

  beforeAll(async () => {
    peer = await seedBoard(board)
    page = await device(kind === 'laptop' ? 'Ann' : 'Bo', options)
    await openBoardPage(page, host, board)
    await recordOn(page, 'note').waitFor()
  })

  it('first frames the board clear of the chrome, every record on screen', async () => {
    const chrome = (await page.getByTestId('board-chrome').locator('.ui-menu').boundingBox())!
    const size = page.viewportSize()!
    await shot(page, `${kind}-board`)
    for (const id of ["note", "label", "sheet", "far"]) {
      const b = (await recordOn(page, id).boundingBox())!
      expect(b.y, `${id} below the chrome`).toBeGreaterThanOrEqual(chrome.y + chrome.height)
      expect(b.x).toBeGreaterThanOrEqual(0)
      expect(b.x + b.width).toBeLessThanOrEqual(size.width)
      expect(b.y + b.height).toBeLessThanOrEqual(size.height)
    }
    await shot(page, `${kind}-board`)
  })

  it('a search for "tea" marks the tea tent and the team note, frames them, and clearing it goes back', async () => {
    // Close in on the far record first: the hits must be off screen for the framing to show.
    const [fx, fy] = await centreOf(page, '[data-record-id="far"]')
    await zoomInAt(page, { x: fx, y: fy + 40 })
    const before = await settled(page)
    expect(await onScreen(page, 'note')).toBe(false)
    await press(page, '[data-testid="tool-search"]')
    await page.getByTestId('search-field').fill('tea')
    await settledAfterMove(page, before, 'the search frames its hits')
    expect(await onScreen(page, 'note')).toBe(true)
    expect(await onScreen(page, 'sheet')).toBe(true)
    await expect.poll(() => recordOn(page, 'sheet').getAttribute('class')).toContain('is-highlighted')
    expect(await recordOn(page, 'note').getAttribute('class')).toContain('is-highlighted')
    expect(await recordOn(page, 'label').getAttribute('class')).not.toContain('is-highlighted')
    await expect.poll(() => recordOn(page, 'note').locator('.tavrin-search-hit').first().textContent()).toMatch(/^tea$/i)
    await shot(page, `${kind}-search`)
    await press(page, '[data-testid="search-clear"]')
    await expect.poll(() => settled(page)).toBe(before)
    expect(await onScreen(page, 'note')).toBe(false)
    await press(page, '[data-testid="tool-search"]')
    await page.getByTestId('search-field').waitFor({ state: 'detached' })
  })

  it('every toolbar button does its job', async () => {
    const other = await caseFile(`Other ${kind}`)
    const records = () => [...peer.model.objects.keys()]
    const count = records().length

    // A kind places its record where the cork is pressed next.
    await press(page, '[data-testid="tool-label"]')
    expect(await statusText(page)).toBe(`${isPhone(page) ? 'Tap' : 'Click'} the cork to place the label`)
    const at = emptyCork(page)
    await pressAt(page, at.x, at.y)
    await expect.poll(() => records().length).toBe(count + 1)
    const placed = records().find((id) => peer.model.record(id)?.type === 'label' && !['label', 'far'].includes(id))!
    await expect.poll(() => statusText(page)).not.toContain('the cork')

    // Every other kind without a pick does the same; each media kind opens the file chooser instead.
    for (const k of ['text', 'poll', 'todo', 'signup', 'event']) {
      const had = new Set(records())
      await press(page, `[data-testid="tool-${k}"]`)
      await expect.poll(() => statusText(page)).toContain('the cork to place the')
      await pressAt(page, at.x, at.y - 60)
      await expect.poll(() => records().length, { message: k }).toBe(count + 2)
      const made = records().find((id) => !had.has(id))!
      expect(peer.model.record(made)?.type).toBe(k)
      // Off the cork again, so the next one lands on empty cork too.
      peer.model.deleteObjects([made])
      await recordOn(page, made).waitFor({ state: 'detached' })
    }
    for (const k of ['image', 'video', 'pinMap', 'document']) {
      const picked = page.waitForEvent('filechooser', { timeout: 5000 })
      await press(page, `[data-testid="tool-${k}"]`)
      await picked
    }

    // Cancel ends placing.
    await press(page, '[data-testid="tool-text"]')
    await press(page, '[data-testid="tool-cancel"]')
    await expect.poll(() => statusText(page)).toMatch(/Ready|selected/)

    // The link card's list opens and closes again; a case file chosen there waits for its place.
    await press(page, '[data-testid="tool-folderLink"]')
    await page.getByTestId('folder-pick-list').getByText(`Other ${kind}`).waitFor()
    await press(page, '[data-testid="tool-folderLink"]')
    await page.getByTestId('folder-pick-list').waitFor({ state: 'detached' })
    await press(page, '[data-testid="tool-folderLink"]')
    await page.getByTestId('folder-pick-list').getByText(`Other ${kind}`).click()
    await expect.poll(() => statusText(page)).toContain('to place the link card')
    await pressAt(page, at.x - 200, at.y)
    await expect.poll(() => records().some((id) => peer.model.record(id)?.folderId === other)).toBe(true)

    // The contact card asks for an index card first.
    await press(page, '[data-testid="tool-contactCard"]')
    await page.getByRole('dialog').getByText('Place a contact card').waitFor()
    await page.getByTestId('card-picker').waitFor()
    await page.keyboard.press('Escape')
    await page.getByRole('dialog').waitFor({ state: 'detached' })

    // Media kinds open the file chooser.
    const chooser = page.waitForEvent('filechooser', { timeout: 5000 })
    await press(page, '[data-testid="tool-image"]')
    await chooser

    // Frame all brings every record back after a pan.
    await dragCork(page, { x: 60, y: page.viewportSize()!.height - 60 }, { x: 60, y: 250 })
    const panned = await settled(page)
    await press(page, '[data-testid="tool-frame-all"]')
    await settledAfterMove(page, panned, 'frame all moves the camera')
    for (const id of ['note', 'sheet', 'far', placed]) expect(await onScreen(page, id, peer.model.record(id)), id).toBe(true)

    // Delete takes the selected record off the board; on a touch screen undo and redo are buttons.
    // Framed far out, the label may be painted on the far canvas: a press where it is selects it either way.
    const label = peer.model.record(placed)!
    await pressAt(page, ...(await boardToClient(page, label.x + label.width / 2, label.y + label.height / 2)))
    await page.getByTestId('tool-delete').waitFor()
    expect(await statusText(page)).toBe('1 selected')
    await press(page, '[data-testid="tool-delete"]')
    await expect.poll(() => peer.model.record(placed)).toBeNull()
    if (isPhone(page)) {
      await press(page, '[data-testid="tool-undo"]')
      await expect.poll(() => peer.model.record(placed)?.type).toBe('label')
      await press(page, '[data-testid="tool-redo"]')
      await expect.poll(() => peer.model.record(placed)).toBeNull()
    } else {
      expect(await page.getByTestId('tool-undo').count()).toBe(0)
    }
    await shot(page, `${kind}-toolbar`)
  })

  it('the contact card\'s picker finds a card of the index, which then waits for its place', async () => {
    await indexCards([['card-ann', 'Ann Bell', 'Treasurer'], ['card-bo', 'Bo Carr', 'Chair']])
    await press(page, '[data-testid="tool-contactCard"]')
    const picker = page.getByTestId('card-picker')
    await expect.poll(() => picker.getByTestId('card-count').textContent()).toBe('2 cards')
    await picker.getByTestId('card-search').fill('Bell')
    await expect.poll(() => picker.getByTestId('card-count').textContent()).toBe('1 of 2')
    expect(await picker.getByRole('option').getAttribute('aria-label')).toBe('Ann Bell, Treasurer')
    await shot(page, `${kind}-card-picker`)
    await picker.getByTestId('card-search').press('Enter')
    await page.getByRole('dialog').waitFor({ state: 'detached' })
    await expect.poll(() => statusText(page)).toContain('to place the contact card')
    const at = emptyCork(page)
    await pressAt(page, at.x, at.y)
    await expect.poll(() => [...peer.model.objects.keys()].some((id) => peer.model.record(id)?.contactId === 'card-ann')).toBe(true)
  })

  it('the connect dialog\'s QR code reads as the host\'s address on the network', async () => {
    const session = await (await fetch(`${host.url}/api/session`)).json() as { localIps: string[]; httpPort: number }
    const privateIp = session.localIps.find((ip) => /^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/.test(ip)) ?? session.localIps[0]
    await press(page, '[data-testid="host-connect"]')
    const qr = page.getByTestId('host-qr')
    await qr.waitFor()
    // The picture as the page draws it, read back as pixels and decoded here.
    const pixels = await qr.evaluate(async (svg) => {
      const size = 330
      const url = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(svg)], { type: 'image/svg+xml' }))
      const img = new Image(size, size)
      await new Promise((ok, fail) => { img.onload = ok; img.onerror = fail; img.src = url })
      const c = document.createElement('canvas')
      c.width = size; c.height = size
      const g = c.getContext('2d')!
      g.drawImage(img, 0, 0, size, size)
      return { size, data: [...g.getImageData(0, 0, size, size).data] }
    })
    const code = jsQR(Uint8ClampedArray.from(pixels.data), pixels.size, pixels.size)
    expect(code?.data).toBe(`http://${privateIp}:${session.httpPort}`)
    const addresses = await page.getByTestId('host-address').allTextContents()
    expect(addresses[0]).toBe(`http://tavrin.local:${session.httpPort}`)
    expect(addresses.slice(1)).toEqual(session.localIps.map((ip) => `http://${ip}:${session.httpPort}`))
    await shot(page, `${kind}-connect`)
    await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click()
    await page.getByRole('dialog').waitFor({ state: 'detached' })
  })

  it('what the camera moves shows the transform its style gives, through pans, zooms and a lost animation', async () => {
    // Each element placed by a held animation: the one animation it has, and whether its shown transform is its style's.
    const held = () => page.getByTestId('board').evaluate((root) => [...root.querySelectorAll<HTMLElement>('*')].map((el) => {
      const own = el.getAnimations().filter((a) => !(a instanceof CSSAnimation) && !(a instanceof CSSTransition))
      const shown = new DOMMatrix(getComputedStyle(el).transform)
      const styled = new DOMMatrix(el.style.transform)
      // Both are read back as text of six significant digits, rounded apiece: 506.774 styled may show as 506.775.
      const near = (x: number, y: number) => Math.abs(x - y) <= 1e-3 + 2e-5 * Math.max(Math.abs(x), Math.abs(y))
      const same = near(shown.a, styled.a) && near(shown.d, styled.d) && near(shown.e, styled.e) && near(shown.f, styled.f)
      // What a failure prints: the style, what is shown, and what each animation holds.
      const holds = own.map((a) => `${a.playState}:${((a.effect as KeyframeEffect | null)?.getKeyframes()[0]?.transform as string | undefined) ?? '-'}`)
      return { what: el.classList[0] ?? el.tagName, animations: own.length, same, styled: el.style.transform, shown: getComputedStyle(el).transform, holds }
    }).filter((h) => h.animations > 0))
    const expectHeld = async (when: string) => {
      await expect.poll(async () => (await held()).map((h) => h.what), { message: `the world is held ${when}`, timeout: 5000 }).toContain('board-world')
      await expect.poll(async () => (await held()).filter((h) => h.animations !== 1 || !h.same), { message: `each held element shows its style ${when}`, timeout: 5000 }).toEqual([])
    }
    const size = page.viewportSize()!
    const mid = { x: size.width / 2, y: size.height * 0.7 }
    const before = await settled(page)
    await dragCork(page, mid, { x: mid.x - 60, y: mid.y - 40 })
    await zoomInAt(page, mid)
    expect(await settled(page)).not.toBe(before)
    await expectHeld('after a pan and a zoom')
    // Something cancels the page's animations (a test tool, an extension): the next move holds the transforms again.
    await page.evaluate(() => { for (const a of document.getAnimations()) a.cancel() })
    await dragCork(page, mid, { x: mid.x + 60, y: mid.y + 40 })
    await settled(page)
    await expectHeld('after the animations were cancelled and the camera moved')
  })
})

describe('the presence chip and the move form on a laptop', () => {
  it('lists a person whose device sends no view as one you cannot follow, and offers the move for two records', async () => {
    const peer = await seedBoard('chromepeople')
    peer.session.awareness!.setLocalStateField('user', { id: 'u-old', name: 'Ola', color: '#2f9e44' })
    const page = await device('Gus', LAPTOP)
    await openBoardPage(page, host, 'chromepeople')
    await expect.poll(() => page.getByTestId('peer-count').textContent()).toBe('1')
    await page.getByTestId('presence-chip').click()
    const row = page.getByTestId('presence-list').getByTestId('peer')
    expect(await row.getAttribute('title')).toBe('You cannot follow Ola. Their device runs an older version of Tavrin.')
    expect(await row.isDisabled()).toBe(true)
    await page.mouse.click(640, 700)
    await page.getByTestId('presence-list').waitFor({ state: 'detached' })

    await recordOn(page, 'note').click()
    await recordOn(page, 'label').click({ modifiers: ['Shift'] })
    expect(await statusText(page)).toBe('2 selected')
    await page.getByTestId('tool-move').click()
    await page.getByTestId('move-form').getByText('Move 2 records to').waitFor()
    await shot(page, 'laptop-move-form')
    await page.keyboard.press('Escape')
    await page.getByTestId('move-form').waitFor({ state: 'detached' })
  })
})

describe('writing on a phone', () => {
  let page: Page
  let peer: BoardPeer

  beforeAll(async () => {
    peer = await seedBoard('chromewrite')
    page = await device('Cy', PHONE)
    await openBoardPage(page, host, 'chromewrite')
    await recordOn(page, 'note').waitFor()
  })

  const doubleTap = async (selector: string) => {
    const b = (await page.locator(selector).first().boundingBox())!
    const x = b.x + b.width / 2
    const y = b.y + b.height / 2
    await page.touchscreen.tap(x, y)
    await page.touchscreen.tap(x, y)
  }

  it('a double tap edits a label', async () => {
    await doubleTap('[data-record-id="label"] [data-testid="label-text"]')
    const field = page.locator('[data-record-id="label"] textarea')
    await field.waitFor()
    await field.fill('Tea urn')
    await field.press('Enter')
    await expect.poll(() => peer.model.record('label')?.content).toBe('Tea urn')
  })

  it('a double tap on a note\'s text opens its editor, and typing writes the note', async () => {
    await doubleTap('[data-record-id="note"] [data-testid="note-text"]')
    const editor = page.locator('[data-record-id="note"] [contenteditable="true"]')
    await editor.waitFor()
    // Keys go where the focus is: type once the editor has it (the editor mounts, then focuses).
    await expect.poll(() => editor.evaluate((el) => el.contains(document.activeElement))).toBe(true)
    await page.keyboard.press('End')
    await page.keyboard.type(' today')
    await expect.poll(() => peer.model.getNoteFragment('note').toString()).toContain('noon today')
    await shot(page, 'phone-note-editing')
    await editor.evaluate((el) => (el as HTMLElement).blur())
    await editor.waitFor({ state: 'detached' })
  })

  it('a double tap on a note\'s heading edits the heading', async () => {
    await doubleTap('[data-record-id="note"] [data-testid="card-head"]')
    const field = page.locator('[data-record-id="note"] [data-testid="card-head"] textarea')
    await field.waitFor()
    await field.fill('Minutes of Monday')
    await field.press('Enter')
    await expect.poll(() => peer.model.record('note')?.heading).toBe('Minutes of Monday')
  })

  it('a finger dragged across the map that takes pins pans the board; a tap there drops a pin', async () => {
    peer.model.createObject({ id: 'map', type: 'pinMap', x: 100, y: 700, width: 1200, height: 900, heading: 'Site' })
    await recordOn(page, 'map').waitFor()
    await page.touchscreen.tap(...(await centreOf(page, '[data-record-id="map"]')))
    await recordOn(page, 'map').locator('[data-testid="map-place"]').tap()
    const mat = (await recordOn(page, 'map').locator('[data-testid="map-mat"]').boundingBox())!
    await recordOn(page, 'map').locator('.pin-map__mat.is-dropping').waitFor()
    const before = await settled(page)
    // Mid-drag the board has moved with the finger (it may spring back into its area after the lift).
    const cdp = await page.context().newCDPSession(page)
    const x = mat.x + mat.width * 0.3
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y: mat.y + mat.height * 0.8 }] })
    for (let i = 1; i <= 8; i++) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y: mat.y + mat.height * 0.8 - i * 12 }] })
    const during = await worldTransform(page)
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
    await cdp.detach()
    expect(during).not.toBe(before)
    await settled(page)
    expect(peer.model.record('map')!.pins).toEqual([])
    const now = (await recordOn(page, 'map').locator('[data-testid="map-mat"]').boundingBox())!
    await page.touchscreen.tap(now.x + now.width / 2, now.y + now.height / 2)
    await expect.poll(() => (peer.model.record('map')!.pins as unknown[]).length).toBe(1)
  })

  it('a single tap selects, and the toolbar deletes the selection', async () => {
    await page.touchscreen.tap(...(await centreOf(page, '[data-record-id="far"]')))
    await page.getByTestId('tool-delete').tap()
    await expect.poll(() => peer.model.record('far')).toBeNull()
  })
})

const centreOf = async (page: Page, selector: string): Promise<[number, number]> => {
  const b = (await page.locator(selector).first().boundingBox())!
  return [b.x + b.width / 2, b.y + b.height / 2]
}

describe('the connection chip while the host is down', () => {
  it('reads "Disconnected" on the laptop and the phone, and "Synced" once the host is back', async () => {
    await seedBoard('chromedown')
    const pages = [await device('Di', LAPTOP), await device('Ed', PHONE)]
    for (const p of pages) await openBoardPage(p, host, 'chromedown')
    await host.pause()
    try {
      for (const p of pages) {
        await p.locator('[data-testid="status-chip"][data-state="disconnected"]').waitFor({ timeout: 15000 })
        expect(await p.getByTestId('status-chip').innerText()).toBe('Disconnected')
      }
      await shot(pages[1]!, 'phone-disconnected')
    } finally {
      await host.resume()
    }
    for (const p of pages) await p.locator('[data-testid="status-chip"][data-state="synced"]').waitFor({ timeout: 20000 })
    expect(await pages[0]!.getByTestId('status-chip').innerText()).toBe('Synced')
  })
})

describe('pins at 100 %', () => {
  it('leave the first letter of a note\'s heading and of a card\'s kind line uncovered', async () => {
    const peer = await openBoardPeer(host, 'chromepins')
    peers.push(peer)
    peer.model.transact(() => {
      peer.model.createObject({ id: 'n', type: 'text', x: 200, y: 200 })
      peer.model.createObject({ id: 'e', type: 'event', x: 500, y: 200, heading: 'Plenary' })
    })
    const page = await device('Flo', LAPTOP)
    await openBoardPage(page, host, 'chromepins')
    await recordOn(page, 'e').waitFor()
    expect(await page.getByTestId('board-world').evaluate((el) => (el as HTMLElement).style.transform)).toContain('scale(1)')
    // The box of each first letter against the round heads of the pins (7.5 px of the 56 px picture).
    const overlaps = await page.evaluate(() => {
      const firstLetter = (el: Element) => {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.textContent!.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP) })
        const node = walker.nextNode()!
        const at = node.textContent!.search(/\S/)
        const range = document.createRange()
        range.setStart(node, at)
        range.setEnd(node, at + 1)
        return range.getBoundingClientRect()
      }
      const out: string[] = []
      for (const [id, text] of [['n', '[data-testid="card-head"]'], ['e', '.event__masthead']] as const) {
        const rec = document.querySelector(`[data-record-id="${id}"][data-board-record]`)!
        const letter = firstLetter(rec.querySelector(text)!)
        for (const pin of rec.querySelectorAll('.board-pin')) {
          const p = pin.getBoundingClientRect()
          const cx = p.left + p.width / 2
          const cy = p.top + p.height / 2
          const nx = Math.max(letter.left, Math.min(cx, letter.right))
          const ny = Math.max(letter.top, Math.min(cy, letter.bottom))
          if (Math.hypot(nx - cx, ny - cy) < 7.5) out.push(`${id}: ${(pin as HTMLElement).dataset.pinId}`)
        }
      }
      return out
    })
    expect(overlaps).toEqual([])
    await page.screenshot({ path: join(screenshotDir, 'chrome-pins.png'), clip: { x: 0, y: 60, width: 1280, height: 500 } })
  })
})
