import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import jsQR from 'jsqr'
import * as Y from 'yjs'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { closeDevices, devicePage, openBoardPage, recordOn, type ContextOptions } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'

let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
const peers: BoardPeer[] = []

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
})
afterAll(() => closeDevices(contexts, peers, browser, host))

const LAPTOP: ContextOptions = { viewport: { width: 1280, height: 800 } }
const PHONE: ContextOptions = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 }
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
})
