import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { existsSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { closeDevices, devicePage, openBoardPage, recordOn, PHONE } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'
import WebSocket from 'ws'
import * as Y from 'yjs'
import { DocSession } from '../app/lib/docSession'
import { newCardEntry } from '../app/lib/cards/card'

// The index of people on a laptop and a touch phone at once, against the host.
const real = !!process.env.TAVRIN_E2E_SERVE
const BOARD = 'indexdesk'
let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
let peer: BoardPeer | undefined
let laptop: Page
let phone: Page

const touch = (page: Page) => page === phone
/** A click on the laptop, a tap on the phone. */
const press = (page: Page, target: Locator) => (touch(page) ? target.tap() : target.click())
const cardOn = (page: Page, name: string) => page.getByTestId('card-grid').getByTestId('index-card').filter({ has: page.getByTestId('index-card-name').getByText(name, { exact: true }) })
const editor = (page: Page) => page.getByTestId('card-editor')
const field = (page: Page, key: string) => editor(page).locator(`[data-field="${key}"]`)

async function openIndex(page: Page) {
  await page.goto(`${host.url}/cards`)
  await page.locator('[data-testid="status-chip"][data-state="synced"]').waitFor()
}

async function makeCard(page: Page, name: string, role: string) {
  await page.getByTestId('new-card-name').fill(name)
  await page.getByTestId('new-card-name').press('Enter')
  await expect.poll(() => field(page, 'role').evaluate((el) => el === document.activeElement), { timeout: 5000 }).toBe(true)
  await field(page, 'role').fill(role)
  await press(page, page.getByTestId('card-save'))
  await cardOn(page, name).waitFor()
}

/** Files of one photograph in the index's media on the host's disk. */
function photoFiles(id: string): string[] {
  const media = join(host.officeDir!, 'index', 'media')
  return ['images', 'videos', 'files'].flatMap((kind) => {
    const dir = join(media, kind)
    return existsSync(dir) ? readdirSync(dir).filter((f) => f === id || f.startsWith(`${id}.`)).map((f) => join(kind, f)) : []
  })
}

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
  laptop = await devicePage(browser, host, contexts, 'Ann', '#1971c2')
  phone = await devicePage(browser, host, contexts, 'Bo', '#e8590c', PHONE)
  await Promise.all([openIndex(laptop), openIndex(phone)])
})
afterAll(async () => { await closeDevices(contexts, [peer], browser, host) })

describe('the index on two devices', () => {
  it('keeps both devices\' edits of different fields of one card', async () => {
    await expect.poll(() => laptop.getByTestId('cards-notice').textContent()).toBe('No cards yet. Type a name above and press [ENTER].')
    await laptop.getByTestId('new-card-name').pressSequentially('x'.repeat(61))
    expect(await laptop.getByTestId('new-card-name').inputValue()).toHaveLength(60)
    await laptop.getByTestId('new-card-name').fill('   ')
    await laptop.getByTestId('new-card-name').press('Enter')
    expect(await editor(laptop).count()).toBe(0)

    await makeCard(laptop, 'Mara Okafor', 'Organiser')
    await cardOn(phone, 'Mara Okafor').waitFor()
    // Both open the editor on the card before either saves.
    await press(laptop, cardOn(laptop, 'Mara Okafor').getByTestId('card-edit'))
    await press(phone, cardOn(phone, 'Mara Okafor').getByTestId('card-edit'))
    // The editor's proof is upright, with no tabs and no element id of its own.
    const proof = editor(laptop).getByTestId('index-card')
    expect(await proof.evaluate((el) => [el.id, getComputedStyle(el).transform, el.querySelectorAll('button').length])).toEqual(['', 'matrix(1, 0, 0, 1, 0, 0)', 0])
    await field(laptop, 'role').fill('Chair')
    await field(phone, 'note').fill('call after six')
    await press(phone, phone.getByTestId('card-add-line'))
    await editor(phone).locator('[data-line-value]').fill('+44 7700 900123')
    // A second line left empty is dropped on save.
    await press(phone, phone.getByTestId('card-add-line'))
    await expect.poll(() => editor(phone).locator('[data-line-value]').nth(1).evaluate((el) => el === document.activeElement)).toBe(true)
    await press(laptop, laptop.getByTestId('card-save'))
    await expect.poll(() => cardOn(phone, 'Mara Okafor').textContent(), { timeout: 5000 }).toContain('Chair')
    await press(phone, phone.getByTestId('card-save'))
    for (const page of [laptop, phone]) {
      await expect.poll(() => cardOn(page, 'Mara Okafor').textContent(), { timeout: 5000 }).toMatch(/Chair.*call after six|call after six.*Chair/s)
      expect(await cardOn(page, 'Mara Okafor').locator('.index-card__line').allTextContents()).toEqual(['Phone.+44 7700 900123'])
      expect(await editor(page).count()).toBe(0)
    }
    await laptop.screenshot({ path: join(screenshotDir, 'cards-laptop.png') })
    await phone.screenshot({ path: join(screenshotDir, 'cards-phone.png') })
  })

  it('filters by any part of a name or a contact line, and says when nothing matches', async () => {
    await makeCard(laptop, 'Joanna Kim', 'Printer')
    await makeCard(laptop, 'Ann Byrne', 'Treasurer')
    const search = phone.getByTestId('card-search')
    const names = () => phone.getByTestId('index-card-name').allTextContents()
    for (const [query, shown, status] of [
      ['ann', ['Ann Byrne', 'Joanna Kim'], '2 of 3'],
      ['OKAF', ['Mara Okafor'], '1 of 3'],
      ['7700 900', ['Mara Okafor'], '1 of 3'],
      ['', ['Ann Byrne', 'Joanna Kim', 'Mara Okafor'], '3 cards'],
    ] as const) {
      await search.fill(query)
      await expect.poll(names, { timeout: 5000 }).toEqual(shown)
      expect(await phone.getByTestId('cards-status').textContent()).toBe(status)
    }
    // A double tap on the phone and a double-click on the laptop open the editor, once.
    for (const page of [phone, laptop]) {
      const box = (await cardOn(page, 'Ann Byrne').boundingBox())!
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 3]
      if (touch(page)) { await page.touchscreen.tap(x, y); await page.touchscreen.tap(x, y) } else await page.mouse.dblclick(x, y)
      await expect.poll(() => field(page, 'name').inputValue(), { timeout: 5000 }).toBe('Ann Byrne')
      expect(await page.getByTestId('card-editor').count()).toBe(1)
      await press(page, page.getByRole('button', { name: 'Cancel' }))
      await editor(page).waitFor({ state: 'detached' })
    }
    await search.fill('  Zebedee ')
    await expect.poll(() => phone.getByTestId('cards-notice').textContent()).toBe('No card matches "Zebedee".')
    await search.fill('')
  })

  it('shows a photograph uploaded on one device on both, and the host removes its files when the card goes', async () => {
    // A picture large enough for the host to keep a preview beside it.
    const jpeg = Buffer.from(await laptop.evaluate(async () => {
      const c = Object.assign(document.createElement('canvas'), { width: 1400, height: 1000 })
      const ctx = c.getContext('2d')!
      ctx.fillStyle = '#c96'; ctx.fillRect(0, 0, 1400, 1000); ctx.fillStyle = '#234'; ctx.beginPath(); ctx.arc(700, 420, 260, 0, 7); ctx.fill()
      const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), 'image/jpeg', 0.9))
      return btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())))
    }), 'base64')
    await press(laptop, cardOn(laptop, 'Joanna Kim').getByTestId('card-edit'))
    // A refused copy leaves the working copy as it was and says why.
    await laptop.route('**/api/index/media', (route) => route.fulfill({ status: 507, body: '{"error":"insufficient_storage"}' }))
    const [refused] = await Promise.all([laptop.waitForEvent('filechooser'), press(laptop, laptop.getByTestId('card-photo-button'))])
    await refused.setFiles({ name: 'joanna.jpg', mimeType: 'image/jpeg', buffer: jpeg })
    await expect.poll(() => laptop.getByTestId('card-editor-error').textContent(), { timeout: 5000 }).toBe('The host refused the upload. Its disk is nearly full.')
    expect(await laptop.getByTestId('card-photo-button').textContent()).toBe('Add a photograph')
    await laptop.unroute('**/api/index/media')
    const [chooser] = await Promise.all([laptop.waitForEvent('filechooser'), press(laptop, laptop.getByTestId('card-photo-button'))])
    await chooser.setFiles({ name: 'joanna.jpg', mimeType: 'image/jpeg', buffer: jpeg })
    const proof = editor(laptop).getByTestId('card-photo')
    await proof.waitFor({ timeout: 10000 })
    expect(await laptop.getByTestId('card-editor-error').count()).toBe(0)
    expect(await laptop.getByTestId('card-photo-button').textContent()).toBe('Replace the photograph')
    const src = (await proof.getAttribute('src'))!
    const id = /^\/media\/index\/images\/([0-9a-z]{10})\?v=2$/.exec(src)?.[1]
    expect(id, src).toBeTruthy()
    await press(laptop, laptop.getByTestId('card-save'))
    for (const page of [laptop, phone]) {
      const photo = cardOn(page, 'Joanna Kim').getByTestId('card-photo')
      await photo.waitFor({ timeout: 5000 })
      expect(await photo.getAttribute('src')).toBe(src)
      await expect.poll(() => photo.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 5000 }).toBeGreaterThan(0)
    }
    // Only `serve` keeps files on a disk this test can look at.
    if (real) expect(photoFiles(id!).sort()).toEqual([`images/${id}.board.jpg`, `images/${id}.jpg`])

    // The laptop has the card open while the phone deletes it.
    await press(laptop, cardOn(laptop, 'Joanna Kim').getByTestId('card-edit'))
    await press(phone, cardOn(phone, 'Joanna Kim').getByTestId('card-delete'))
    expect(await phone.getByTestId('delete-text').textContent()).toContain('Joanna Kim')
    await press(phone, phone.getByTestId('delete-confirm'))
    for (const page of [laptop, phone]) await cardOn(page, 'Joanna Kim').waitFor({ state: 'detached', timeout: 5000 })
    expect(await laptop.getByTestId('card-editor-error').textContent()).toBe('Someone deleted this card and you cannot save it. Copy anything you want to keep before you close the editor.')
    expect(await laptop.getByTestId('card-save').isDisabled()).toBe(true)
    await laptop.getByRole('button', { name: 'Cancel' }).click()
    if (real) await expect.poll(() => photoFiles(id!), { timeout: 15000, interval: 100, message: 'the host kept the photograph of a deleted card' }).toEqual([])
  })

  it('draws the silhouette for a photograph that is not the host\'s or does not load', async () => {
    const index = new DocSession(`office:${host.officeId}/index`, { awareness: false, WebSocketImpl: WebSocket as unknown as typeof globalThis.WebSocket })
    try {
      index.connect(`ws://127.0.0.1:${host.wsPort}`)
      await index.whenSynced()
      const seen: string[] = []
      phone.on('request', (r) => { if (!r.url().startsWith(host.url)) seen.push(r.url()) })
      const odd = [['Elsewhere Photo', 'https://elsewhere.example/p.jpg'], ['Gone Photo', '/media/index/images/zz00zz00zz'], ['Sideways Photo', '/media/index/images/../../api/session']]
      const gone = phone.waitForResponse((r) => r.url().includes('/media/index/images/zz00zz00zz'), { timeout: 5000 })
      index.doc.transact(() => {
        for (const [name, photoPath] of odd) index.doc.getMap('cards').set(`odd-${name}`, new Y.Map(newCardEntry(name!, { photoPath }, Date.now())))
      })
      expect((await gone).status()).toBe(404)
      for (const [name] of odd) {
        const card = cardOn(phone, name!)
        await expect.poll(() => card.getByTestId('card-photo').count(), { timeout: 5000 }).toBe(0)
        expect(await card.locator('[data-silhouette]').count()).toBe(1)
      }
      expect(seen).toEqual([])
      index.doc.transact(() => { for (const [name] of odd) index.doc.getMap('cards').delete(`odd-${name}`) })
    } finally {
      index.destroy()
    }
  })

  it('highlights the card a link names until the next press', async () => {
    const cardId = (await cardOn(laptop, 'Mara Okafor').getAttribute('data-card-id'))!
    for (const [page, id, lit] of [[laptop, cardId, true], [phone, cardId, true], [laptop, 'no-such-card', false]] as const) {
      await page.goto(`${host.url}/cards?card=${id}`)
      await page.locator('[data-testid="status-chip"][data-state="synced"]').waitFor()
      const card = page.locator(`#card-${cardId}`)
      await expect.poll(() => card.evaluate((el) => el.classList.contains('index-card--highlighted')), { timeout: 5000 }).toBe(lit)
      if (!lit) continue
      expect(await card.evaluate((el) => { const r = el.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight })).toBe(true)
      await (touch(page) ? page.touchscreen.tap(5, 600) : page.mouse.click(5, 790))
      await expect.poll(() => card.evaluate((el) => el.classList.contains('index-card--highlighted'))).toBe(false)
    }
  })

  it('keeps the last cards in view while the host is away, and takes no new card', async () => {
    await host.pause()
    try {
      for (const page of [laptop, phone]) {
        await page.locator('[data-testid="status-chip"][data-state="disconnected"]').waitFor({ timeout: 10000 })
        expect(await page.getByTestId('cards-notice').textContent()).toBe('The index is on the host. This device cannot reach it.')
        expect(await page.getByTestId('new-card-name').isDisabled()).toBe(true)
        await cardOn(page, 'Mara Okafor').waitFor()
        expect(await cardOn(page, 'Mara Okafor').getByTestId('card-edit').count()).toBe(0)
      }
    } finally {
      await host.resume()
    }
    for (const page of [laptop, phone]) await page.locator('[data-testid="status-chip"][data-state="synced"]').waitFor({ timeout: 15000 })
    expect(await laptop.getByTestId('cards-notice').count()).toBe(0)
  })

  // The contact card itself belongs to the board's records; this checks the index side of the bargain.
  it('renames a contact card on a board when its index card gets a new name', async () => {
    await makeCard(laptop, 'Ivo Petrov', 'Driver')
    const cardId = (await cardOn(laptop, 'Ivo Petrov').getAttribute('data-card-id'))!
    peer = await openBoardPeer(host, BOARD)
    peer.model.createObject({ id: 'cc1', type: 'contactCard', x: 100, y: 100, contactId: cardId, name: 'Ivo Petrov', role: 'Driver', photoPath: '' })
    await openBoardPage(phone, host, BOARD)
    await recordOn(phone, 'cc1').waitFor()

    await press(laptop, cardOn(laptop, 'Ivo Petrov').getByTestId('card-edit'))
    await field(laptop, 'name').fill('Ivo Petrov-Lind')
    await field(laptop, 'name').press('Enter')
    await cardOn(laptop, 'Ivo Petrov-Lind').waitFor()
    await expect.poll(() => peer!.model.record('cc1')?.name, { timeout: 10000, message: 'the contact card kept the old name' }).toBe('Ivo Petrov-Lind')
    await expect.poll(() => recordOn(phone, 'cc1').textContent(), { timeout: 5000 }).toContain('Ivo Petrov-Lind')
    await openIndex(phone)
  })
})
