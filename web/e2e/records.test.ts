import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, startHost, type HostUnderTest } from './harness'
import { closeDevices, devicePage, openBoardPage, recordOn, type ContextOptions } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'

// A 4 x 3 picture, so the adopted proportions are easy to check.
const PNG_4X3 = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAADklEQVR4nGM4gQQYcHIAJLUcIQKArPgAAAAASUVORK5CYII='
let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
let peer: BoardPeer
let a: Page
let b: Page

async function device(name: string, options: ContextOptions = {}): Promise<Page> {
  const page = await devicePage(browser, host, contexts, name, '#1971c2', options)
  await openBoardPage(page, host, 'recs')
  return page
}
const record = recordOn
const parts = (page: Page, id: string) => record(page, id).evaluate((el) => [
  !!el.querySelector('[data-testid="card-head"]'), !!el.querySelector('[data-testid="card-body"]'),
])

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
  peer = await openBoardPeer(host, 'recs')
  peer.model.transact(() => {
    peer.model.createObject({ id: 'lab', type: 'label', x: 100, y: 100 })
    peer.model.createObject({ id: 'head', type: 'text', x: 500, y: 100, heading: 'Minutes' })
    peer.model.createObject({ id: 'body', type: 'text', x: 100, y: 400 })
    peer.model.createObject({ id: 'none', type: 'text', x: 500, y: 400 })
    peer.model.createObject({ id: 'pic', type: 'image', x: 900, y: 100, width: 300, height: 200, frameStyle: 'polaroid', filePath: PNG_4X3 })
    peer.model.createObject({ id: 'far', type: 'image', x: 900, y: 500, filePath: 'https://elsewhere.example/x.png' })
  })
  const p = new Y.XmlElement('paragraph')
  const t = new Y.XmlText()
  p.insert(0, [t])
  peer.model.getNoteFragment('body').insert(0, [p])
  t.insert(0, 'Buy <b>bread</b> & milk')
  a = await device('Ann')
  b = await device('Bo')
  await record(a, 'lab').waitFor()
  await record(b, 'lab').waitFor()
})
afterAll(() => closeDevices(contexts, [peer], browser, host))

describe('labels and notes', () => {
  it('an empty label invites a double click; what is typed there reaches the other device', async () => {
    await expect.poll(() => record(a, 'lab').locator('[data-testid="label-text"]').textContent()).toBe('Double-click to edit')
    await record(a, 'lab').dblclick()
    const field = record(a, 'lab').locator('[data-inline-text]')
    await field.waitFor()
    await field.fill('Suspects')
    await field.press('Enter')
    await expect.poll(() => peer.model.record('lab')?.content).toBe('Suspects')
    await expect.poll(() => record(b, 'lab').locator('[data-testid="label-text"]').textContent()).toBe('Suspects')
  })

  it('Escape keeps the old label text', async () => {
    await record(a, 'lab').dblclick()
    const field = record(a, 'lab').locator('[data-inline-text]')
    await field.fill('Nothing')
    await field.press('Escape')
    await field.waitFor({ state: 'detached' })
    expect(peer.model.record('lab')?.content).toBe('Suspects')
  })

  it('a long label grows taller, and shortening it leaves the height', async () => {
    const before = peer.model.record('lab')!.height
    peer.model.updateObject('lab', { content: 'A label long enough to wrap over several lines of the typewriter face' })
    await expect.poll(() => peer.model.record('lab')!.height).toBeGreaterThan(before)
    const grown = peer.model.record('lab')!.height
    peer.model.updateObject('lab', { content: 'Short' })
    await expect.poll(() => record(b, 'lab').locator('[data-testid="label-text"]').textContent()).toBe('Short')
    expect(peer.model.record('lab')!.height).toBe(grown)
  })

  it('a note shows its head, its body or both by what it holds', async () => {
    await expect.poll(() => parts(b, 'head')).toEqual([true, false])
    await expect.poll(() => parts(b, 'body')).toEqual([false, true])
    await expect.poll(() => parts(b, 'none')).toEqual([true, true])
    await record(b, 'head').click()
    await expect.poll(() => parts(b, 'head')).toEqual([true, true])
  })

  it('note text from a peer is shown as text, never as markup', async () => {
    const text = record(b, 'body').locator('[data-testid="note-text"]')
    await expect.poll(() => text.textContent()).toBe('Buy <b>bread</b> & milk')
    expect(await record(b, 'body').locator('b').count()).toBe(0)
  })

  it('a heading edited on the head reaches the document', async () => {
    await record(a, 'none').click()
    await record(a, 'none').locator('[data-testid="card-head"]').dblclick()
    const field = record(a, 'none').locator('[data-inline-text]')
    await field.fill('Leads')
    await field.press('Enter')
    await expect.poll(() => peer.model.record('none')?.heading).toBe('Leads')
    await expect.poll(() => record(b, 'none').locator('[data-testid="card-head"]').textContent()).toBe('Leads')
  })
})

describe('images', () => {
  it('the first picture shown fixes the proportions inside the polaroid frame', async () => {
    await expect.poll(() => peer.model.record('pic')?.originalWidth).toBe(4)
    const r = peer.model.record('pic')!
    expect([r.originalHeight, r.aspectRatio, r.height]).toEqual([3, 4 / 3, 273])
  })

  it('a picture from outside the host is not loaded', async () => {
    await record(b, 'far').waitFor()
    expect(await record(b, 'far').locator('img').count()).toBe(0)
  })

  it('a caption is written with a click on the placeholder and shown on the other device', async () => {
    await record(a, 'pic').click()
    const cap = record(a, 'pic').locator('[data-testid="media-caption"]')
    await expect.poll(() => cap.textContent()).toBe('Add a caption…')
    await cap.click()
    const field = cap.locator('[data-inline-text]')
    await field.fill('  Harbour, 6 am  ')
    await field.press('Enter')
    await expect.poll(() => peer.model.record('pic')?.caption).toBe('Harbour, 6 am')
    await expect.poll(() => record(b, 'pic').locator('[data-testid="media-caption"]').textContent()).toBe('Harbour, 6 am')
    expect(await record(b, 'pic').locator('img').getAttribute('alt')).toBe('Harbour, 6 am')
  })
})

/** A short WebM made in the page itself, so the clip needs no file on disk. */
async function recordClip(page: Page): Promise<string> {
  return await page.evaluate(async () => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 64, height: 48 })
    const ctx = canvas.getContext('2d')!
    const rec = new MediaRecorder(canvas.captureStream(30), { mimeType: 'video/webm' })
    const parts: Blob[] = []
    rec.ondataavailable = (e) => parts.push(e.data)
    const stopped = new Promise((resolve) => { rec.onstop = resolve })
    rec.start()
    for (let i = 0; i < 20; i++) {
      ctx.fillStyle = `hsl(${i * 18} 70% 50%)`
      ctx.fillRect(0, 0, 64, 48)
      await new Promise((r) => requestAnimationFrame(r))
    }
    rec.stop()
    await stopped
    const bytes = new Uint8Array(await new Blob(parts, { type: 'video/webm' }).arrayBuffer())
    let bin = ''
    for (const b of bytes) bin += String.fromCharCode(b)
    return `data:video/webm;base64,${btoa(bin)}`
  })
}

describe('videos', () => {
  it('a clip takes its size from its metadata and plays only on the device that started it', async () => {
    const clip = await recordClip(a)
    peer.model.createObject({ id: 'vid', type: 'video', x: 100, y: 570, width: 200, height: 150, filePath: clip })
    await record(a, 'vid').locator('[data-testid="video-clip"]').waitFor()
    await expect.poll(() => peer.model.record('vid')?.originalWidth).toBe(64)
    expect(peer.model.record('vid')?.originalHeight).toBe(48)
    await record(a, 'vid').locator('[data-testid="video-play"]').click({ force: true })
    await expect.poll(() => record(a, 'vid').locator('video').evaluate((v) => !(v as HTMLVideoElement).paused)).toBe(true)
    await expect.poll(() => record(a, 'vid').locator('[data-testid="video-play"]').count()).toBe(0)
    expect(await record(b, 'vid').locator('video').evaluate((v) => (v as HTMLVideoElement).paused)).toBe(true)
    await record(b, 'vid').locator('[data-testid="video-play"]').waitFor()
  })
})


describe('pin maps', () => {
  it('pins dropped on the mat are stored where they land and pulled out again', async () => {
    peer.model.transact(() => {
      peer.model.deleteObjects([...peer.model.objects.keys()])
      peer.model.createObject({ id: 'map', type: 'pinMap', x: 100, y: 150, width: 400, height: 300, filePath: PNG_4X3, heading: 'Harbour' })
    })
    await record(a, 'map').waitFor()
    await expect.poll(() => record(b, 'map').locator('[data-testid="map-title"]').textContent()).toBe('Harbour')
    await record(a, 'map').click({ force: true })
    await record(a, 'map').locator('[data-testid="map-place"]').click()
    const m = (await record(a, 'map').locator('[data-testid="map-mat"]').boundingBox())!
    await a.mouse.click(m.x + m.width / 2, m.y + m.height / 2)
    await expect.poll(() => (peer.model.record('map')?.pins as { x: number; y: number; color: string }[] | undefined)?.length).toBe(1)
    const [pin] = peer.model.record('map')!.pins as { id: string; x: number; y: number; color: string }[]
    expect(pin!.x).toBeCloseTo(0.5, 3)
    expect(pin!.y).toBeCloseTo(0.5, 3)
    expect(pin!.color).toBe('#c5d4be')
    await record(b, 'map').locator(`[data-pin-id="${pin!.id}"]`).waitFor()
    await record(a, 'map').locator(`[data-pin-id="${pin!.id}"]`).click()
    await expect.poll(() => (peer.model.record('map')!.pins as unknown[]).length).toBe(0)
  })

  it('a pin colour that is not a plain colour is drawn in the first pin colour', async () => {
    peer.model.updateObject('map', { pins: [{ id: 'p1', x: 0.2, y: 0.2, color: 'red;background:url(http://elsewhere.example/x)', createdAt: 1 }] })
    const pin = record(b, 'map').locator('[data-pin-id="p1"]')
    await pin.waitFor()
    expect(await pin.evaluate((el) => (el as HTMLElement).style.backgroundColor)).toBe('rgb(197, 212, 190)')
  })
})

describe('on a tablet', () => {
  it('hints say tap, and a finger picks a pin and recolours it before a second tap pulls it out', async () => {
    peer.model.transact(() => {
      peer.model.deleteObjects([...peer.model.objects.keys()])
      peer.model.createObject({ id: 'tl', type: 'label', x: 40, y: 40 })
      peer.model.createObject({
        id: 'tm', type: 'pinMap', x: 40, y: 220, width: 400, height: 300, filePath: PNG_4X3,
        pins: [{ id: 'tp', x: 0.25, y: 0.5, color: '#c5d4be', createdAt: 1 }],
      })
    })
    const t = await device('Di', { viewport: { width: 1024, height: 768 }, hasTouch: true, isMobile: true })
    await expect.poll(() => record(t, 'tl').locator('[data-testid="label-text"]').textContent()).toBe('Double-tap to edit')
    const map = record(t, 'tm')
    const mat = map.locator('[data-testid="map-mat"]')
    const m = (await mat.boundingBox())!
    await t.touchscreen.tap(m.x + m.width * 0.75, m.y + m.height * 0.25)
    await map.locator('[data-testid="map-place"]').tap()
    await map.locator('[data-testid="map-done"]').waitFor()
    const pin = map.locator('[data-pin-id="tp"]')
    await pin.tap()
    await map.locator('[data-testid="pin-palette"]').waitFor()
    expect((peer.model.record('tm')!.pins as unknown[]).length).toBe(1)
    await map.locator('[data-testid="pin-palette"] [title="Cream"]').tap()
    await expect.poll(() => (peer.model.record('tm')!.pins as { color: string }[])[0]?.color).toBe('#ddd8c8')
    await pin.tap()
    await expect.poll(() => (peer.model.record('tm')!.pins as unknown[]).length).toBe(0)
    await t.touchscreen.tap(m.x + m.width * 0.75, m.y + m.height * 0.25)
    await expect.poll(() => (peer.model.record('tm')!.pins as unknown[]).length).toBe(1)
    const [dropped] = peer.model.record('tm')!.pins as { x: number; y: number }[]
    expect(dropped!.x).toBeCloseTo(0.75, 1)
    expect(dropped!.y).toBeCloseTo(0.25, 1)
  })
})
