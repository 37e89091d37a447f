import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, startHost, type HostUnderTest } from './harness'
import { closeDevices, devicePage, openBoardPage, recordOn } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'

// Files reach the host from the board: dropped or picked, uploaded with progress, placed once stored.
const BOARD = 'mediadesk'
const PNG_4X3 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAADklEQVR4nGM4gQQYcHIAJLUcIQKArPgAAAAASUVORK5CYII=', 'base64')
const MEDIA_PATH = new RegExp(`^/media/folders/${BOARD}/(images|videos|files)/[0-9a-z]{10}$`)
let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
let peer: BoardPeer
let a: Page
let b: Page

async function device(name: string): Promise<Page> {
  const page = await devicePage(browser, host, contexts, name, '#1971c2')
  await open(page)
  return page
}
const open = (page: Page) => openBoardPage(page, host, BOARD)
const record = recordOn
const ofType = (type: string) => [...peer.model.objects.keys()].map((id) => peer.model.record(id)!).filter((r) => r.type === type)

const snap = (v: number) => Math.round(v / 20) * 20 || 0

/** The board point under a point of the board element. */
async function boardPointRaw(page: Page, at: { x: number; y: number }) {
  const t = await page.locator('[data-testid="board-world"]').evaluate((el) => (el as HTMLElement).style.transform)
  const m = /translate\((-?[\d.e-]+)px, (-?[\d.e-]+)px\) scale\(([\d.e-]+)\)/.exec(t)!
  const [vx, vy, z] = [-Number(m[1]), -Number(m[2]), Number(m[3])]
  return { x: (at.x + vx) / z, y: (at.y + vy) / z }
}
/** The same point on the grid, where a record placed there lands. */
async function boardPointAt(page: Page, at: { x: number; y: number }) {
  const p = await boardPointRaw(page, at)
  return { x: snap(p.x), y: Math.max(0, snap(Math.max(0, p.y))) }
}

/** Drops files made in the page on the board at a point of the board element; records what the outlines showed. */
async function drop(page: Page, at: { x: number; y: number }, make: string) {
  await page.evaluate(async ({ at, make }) => {
    const seen: string[] = []
    ;(window as unknown as { __seen: string[] }).__seen = seen
    const note = () => document.querySelectorAll('[data-testid="upload-outline"]').forEach((o) => {
      const rule = o.querySelector('[data-testid="upload-rule"]') as HTMLElement | null
      seen.push(`${o.querySelector('[data-testid="upload-text"]')?.textContent}|${rule ? rule.dataset.progress : 'none'}`)
    })
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true })
    const files = await (new Function(`return (${make})()`)() as Promise<File[]>)
    const data = new DataTransfer()
    for (const f of files) data.items.add(f)
    const board = document.querySelector('[data-testid="board"]') as HTMLElement
    const r = board.getBoundingClientRect()
    const init = { dataTransfer: data, clientX: r.left + at.x, clientY: r.top + at.y, bubbles: true, cancelable: true }
    board.dispatchEvent(new DragEvent('dragover', init))
    board.dispatchEvent(new DragEvent('drop', init))
  }, { at, make })
}
const seenOutlines = (page: Page) => page.evaluate(() => (window as unknown as { __seen: string[] }).__seen)

// A 2400 x 1800 photograph of noise: large enough to take a while and to get a preview.
const PHOTO = `async () => {
  const c = Object.assign(document.createElement('canvas'), { width: 2400, height: 1800 })
  const ctx = c.getContext('2d')
  const img = ctx.createImageData(2400, 1800)
  for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761 >>> 13) & 255
  ctx.putImageData(img, 0, 0)
  const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.95))
  return [new File([blob], 'dock.jpg', { type: 'image/jpeg' })]
}`
const HUGE = `async () => [new File([new Uint8Array(104857601)], 'huge.png', { type: 'image/png' })]`
const CLIP = `async () => {
  const canvas = Object.assign(document.createElement('canvas'), { width: 64, height: 48 })
  const ctx = canvas.getContext('2d')
  const rec = new MediaRecorder(canvas.captureStream(30), { mimeType: 'video/webm' })
  const parts = []
  rec.ondataavailable = (e) => parts.push(e.data)
  const stopped = new Promise((resolve) => { rec.onstop = resolve })
  rec.start()
  for (let i = 0; i < 20; i++) {
    ctx.fillStyle = 'hsl(' + i * 18 + ' 70% 50%)'
    ctx.fillRect(0, 0, 64, 48)
    await new Promise((r) => requestAnimationFrame(r))
  }
  rec.stop()
  await stopped
  return [new File(parts, 'gate.webm', { type: 'video/webm' })]
}`

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
  peer = await openBoardPeer(host, BOARD)
  peer.model.createObject({ id: 'lab', type: 'label', x: 0, y: 0, content: 'Evidence' })
  a = await device('Ann')
  b = await device('Bo')
  await record(a, 'lab').waitFor()
  await record(b, 'lab').waitFor()
})
afterAll(() => closeDevices(contexts, [peer], browser, host))

describe('dropped files', () => {
  it('a dropped photograph is uploaded with progress, placed at the snapped point and shown on both devices', async () => {
    const at = { x: 517, y: 433 }
    const expected = await boardPointAt(a, at)
    await drop(a, at, PHOTO)
    await expect.poll(() => ofType('image').length).toBe(1)
    const pic = ofType('image')[0]!
    expect([pic.x, pic.y]).toEqual([expected.x, expected.y])
    expect(pic.content).toMatch(MEDIA_PATH)
    expect(pic.filePath).toBe(pic.content)
    const seen = await seenOutlines(a)
    expect(seen.some((s) => s.startsWith('Copying dock.jpg|'))).toBe(true)
    expect(seen.some((s) => /\|(0(\.\d+)?|1)$/.test(s))).toBe(true)
    await a.locator('[data-testid="upload-outline"]').waitFor({ state: 'detached' })
    for (const page of [a, b]) {
      const img = record(page, pic.id).locator('[data-testid="image-picture"]')
      await expect.poll(() => img.evaluate((el) => (el as HTMLImageElement).naturalWidth)).toBeGreaterThan(0)
      expect(new URL(await img.evaluate((el) => (el as HTMLImageElement).src)).pathname).toBe(pic.content)
      // The host answers a board picture with its 2048 px preview unless the original is asked for.
      if (host.real) expect(await img.evaluate((el) => (el as HTMLImageElement).naturalWidth)).toBe(2048)
    }
    await expect.poll(() => peer.model.record(pic.id)?.aspectRatio).toBeCloseTo(4 / 3, 5)
  })

  it('a file over the upload limit shows the host\'s refusal on its outline until pressed', async () => {
    await drop(a, { x: 300, y: 500 }, HUGE)
    const outline = a.locator('[data-testid="upload-outline"]')
    // The page hands the browser 100 MB to send before the host's answer reaches it: more than a
    // poll's second on a loaded machine.
    await expect.poll(() => outline.locator('[data-testid="upload-text"]').textContent(), { timeout: 15000, message: 'the refusal on the outline' }).toBe('File is too large (max 100 MB)')
    expect(await outline.locator('[data-testid="upload-rule"]').count()).toBe(0)
    await outline.click()
    await outline.waitFor({ state: 'detached' })
    expect(ofType('image').length).toBe(1)
  })

  it('a dropped clip becomes a video that plays only on the device that starts it', async () => {
    await drop(a, { x: 900, y: 200 }, CLIP)
    await expect.poll(() => ofType('video').length).toBe(1)
    const vid = ofType('video')[0]!
    expect(vid.content).toMatch(MEDIA_PATH)
    expect(vid.content).toContain('/videos/')
    await record(a, vid.id).locator('[data-testid="video-clip"]').waitFor()
    await expect.poll(() => peer.model.record(vid.id)?.originalWidth).toBe(64)
    await record(a, vid.id).locator('[data-testid="video-play"]').click({ force: true })
    await expect.poll(() => record(a, vid.id).locator('video').evaluate((v) => !(v as HTMLVideoElement).paused), { timeout: 10000, message: 'the clip playing on the device that started it' }).toBe(true)
    await record(b, vid.id).locator('[data-testid="video-play"]').waitFor()
    expect(await record(b, vid.id).locator('video').evaluate((v) => (v as HTMLVideoElement).paused)).toBe(true)
  })
})

/** A point of the mat that is on screen and not covered by another record, with its fractions of the mat. */
async function openPoint(mat: ReturnType<Page['locator']>) {
  return await mat.evaluate((el) => {
    const m = el.getBoundingClientRect()
    for (let fy = 0.5; fy > 0.04; fy -= 0.05) {
      for (let fx = 0.5; fx > 0.04; fx -= 0.05) {
        const x = m.left + fx * m.width
        const y = m.top + fy * m.height
        const hit = document.elementFromPoint(x, y)
        if (hit && hit.closest('[data-testid="map-mat"]') === el && !hit.closest('[data-map-pin]')) return { x, y, fx, fy }
      }
    }
    throw new Error('no open point on the mat')
  })
}

describe('pasted files', () => {
  it('land at the last pointer point over the board, each next one 24 px further right and down', async () => {
    const r = (await b.locator('[data-testid="board"]').boundingBox())!
    const at = { x: 640, y: 90 }
    await b.mouse.move(r.x + at.x, r.y + at.y)
    const last = await boardPointRaw(b, at)
    const before = new Set(ofType('document').map((d) => d.id))
    await b.evaluate(() => {
      const data = new DataTransfer()
      for (const name of ['one.txt', 'two.txt', 'three.txt']) data.items.add(new File([name], name, { type: 'text/plain' }))
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await expect.poll(() => ofType('document').filter((d) => !before.has(d.id)).length).toBe(3)
    const pasted = ofType('document').filter((d) => !before.has(d.id)).map((d) => [d.fileName, d.x, d.y, d.mime, d.size])
    expect(pasted.sort((p, q) => (p[1] as number) - (q[1] as number))).toEqual([
      ['one.txt', snap(last.x), snap(last.y), 'text/plain', 7],
      ['two.txt', snap(last.x + 24), snap(last.y + 24), 'text/plain', 7],
      ['three.txt', snap(last.x + 48), snap(last.y + 48), 'text/plain', 9],
    ])
  })
})

describe('the add menu\'s file picker', () => {
  it('places a pin map at the menu point, which then takes pins in the chosen colours', async () => {
    const at = { x: 200, y: 600 }
    const expected = await boardPointAt(a, at)
    const r = (await a.locator('[data-testid="board"]').boundingBox())!
    await a.mouse.click(r.x + at.x, r.y + at.y, { button: 'right' })
    const chooser = a.waitForEvent('filechooser')
    await a.locator('[data-testid="add-menu"] [data-kind="pinMap"]').click()
    await (await chooser).setFiles({ name: 'harbour.png', mimeType: 'image/png', buffer: PNG_4X3 })
    await a.locator('[data-testid="add-menu"]').waitFor({ state: 'detached' })
    await expect.poll(() => ofType('pinMap').length).toBe(1)
    const map = ofType('pinMap')[0]!
    expect([map.x, map.y, map.content]).toEqual([expected.x, expected.y, map.filePath])
    expect(map.filePath).toMatch(MEDIA_PATH)

    // Placed maps take pins at once; the tool tab picks the next pin's colour.
    const mat = record(a, map.id).locator('[data-testid="map-mat"]')
    await record(a, map.id).locator('[data-testid="map-done"]').waitFor()
    await record(a, map.id).locator('[data-testid="next-pin-color"][title="Next pin: Periwinkle"]').click()
    const spot = await openPoint(mat)
    await a.mouse.click(spot.x, spot.y)
    await expect.poll(() => (peer.model.record(map.id)!.pins as unknown[]).length).toBe(1)
    const [pin] = peer.model.record(map.id)!.pins as { id: string; x: number; y: number; color: string }[]
    expect(pin!.x).toBeCloseTo(spot.fx, 2)
    expect(pin!.y).toBeCloseTo(spot.fy, 2)
    expect(pin!.color).toBe('#c4ccd8')

    // Hovering a pin offers the four colours; choosing one rewrites that pin for everyone.
    await record(a, map.id).locator(`[data-pin-id="${pin!.id}"]`).hover()
    await record(a, map.id).locator('[data-testid="pin-palette"] [title="Blush"]').click()
    await expect.poll(() => (peer.model.record(map.id)!.pins as { color: string }[])[0]!.color).toBe('#dcc4c4')
    await expect.poll(() => record(b, map.id).locator(`[data-pin-id="${pin!.id}"]`).evaluate((el) => (el as HTMLElement).style.backgroundColor)).toBe('rgb(220, 196, 196)')
    await a.keyboard.press('Escape')
    await record(a, map.id).locator('[data-testid="map-done"]').waitFor({ state: 'detached' })
  })
})

describe('reloading', () => {
  it('both devices get every stored file and pin back from the host', async () => {
    const ids = ['image', 'video', 'pinMap'].map((t) => ofType(t)[0]!.id)
    const map = ofType('pinMap')[0]!
    const stamps = ids.map((id) => peer.model.record(id)!.updatedAt.getTime())
    await Promise.all([open(a), open(b)])
    for (const page of [a, b]) {
      for (const id of ids) await record(page, id).waitFor()
      await expect.poll(() => record(page, ids[0]!).locator('img').evaluate((el) => (el as HTMLImageElement).naturalWidth)).toBeGreaterThan(0)
      await expect.poll(() => record(page, ids[1]!).locator('video').evaluate((el) => (el as HTMLVideoElement).readyState)).toBeGreaterThan(0)
      await expect.poll(() => record(page, map.id).locator('img').evaluate((el) => (el as HTMLImageElement).naturalWidth)).toBe(4)
      const pin = record(page, map.id).locator('[data-map-pin]')
      expect(await pin.count()).toBe(1)
      expect(await pin.evaluate((el) => (el as HTMLElement).style.backgroundColor)).toBe('rgb(220, 196, 196)')
    }
    // Showing a picture again never rewrites the size the first device fixed.
    expect(ids.map((id) => peer.model.record(id)!.updatedAt.getTime())).toEqual(stamps)
  })
})
