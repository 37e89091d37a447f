// The offline worker against the host: the client reloads with the host stopped, a board picture seen
// once still shows, and a LAN name over plain HTTP gets no worker. Then the manual, from the room menu
// and from its address, on a laptop and a touch phone.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { chromium } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, webRoot, type HostUnderTest } from './harness'
import { LAPTOP, PHONE, type ContextOptions } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'
import { startFakeHost } from './fakeHost'
import { appendFileSync, cpSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'

const BOARD = 'offlineboard'
const PNG_4X3 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAADklEQVR4nGM4gQQYcHIAJLUcIQKArPgAAAAASUVORK5CYII=', 'base64')

let host: HostUnderTest
let browser: Browser
let peer: BoardPeer | undefined
const contexts: BrowserContext[] = []
/** The host on the machine's own name: a secure context for the browser over plain HTTP. */
const local = (path: string) => host.url.replace('127.0.0.1', 'localhost') + path

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
})
afterAll(async () => {
  for (const c of contexts) await c.close()
  peer?.close()
  await browser?.close()
  await host?.close()
})

async function newPage(options: ContextOptions = LAPTOP): Promise<Page> {
  const context = await browser.newContext(options)
  contexts.push(context)
  return await context.newPage()
}
const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir, `${name}.png`) })

/** Waits until the worker controls the page: a first visit installs it, a later load is under it. */
async function underWorker(page: Page) {
  await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated', null, { timeout: 30000 })
    .catch(() => { throw new Error('the offline worker did not become active within 30 s') })
  // The browser hands new loads to a just-activated worker a moment later.
  const deadline = Date.now() + 20000
  for (;;) {
    await page.reload({ waitUntil: 'networkidle' })
    if (await page.evaluate(() => !!navigator.serviceWorker.controller)) return
    if (Date.now() > deadline) throw new Error('no reload within 20 s came under the worker')
    await page.waitForTimeout(500)
  }
}

describe('offline', () => {
  it('reloads "/folders" with the host stopped: the client comes from the worker, the API fails at once', async () => {
    const page = await newPage()
    await page.goto(local('/folders'))
    await underWorker(page)
    await host.pause()
    try {
      // The page that knew the host covers itself once the probe fails.
      await page.getByTestId('disconnected').waitFor({ timeout: 15000 })
      const navigation = page.waitForResponse((r) => r.request().isNavigationRequest(), { timeout: 10000 })
      await page.reload()
      expect((await navigation).fromServiceWorker()).toBe(true)
      await page.locator('.app-root [data-testid="nav-manual"]').waitFor({ timeout: 15000 })
      const api = await page.evaluate(async () => { const t = Date.now(); const ok = await fetch('/api/folders').then(() => true, () => false); return { ok, ms: Date.now() - t } })
      expect(api.ok).toBe(false)
      expect(api.ms).toBeLessThan(3000)
      await shot(page, 'offline-folders')
      // A board address is answered with the shell, which then routes on it.
      await page.goto(local('/board/neverseen'))
      await page.locator('.app-root').waitFor({ timeout: 15000 })
      expect(new URL(page.url()).pathname).toBe('/board/neverseen')
    } finally {
      await host.resume()
    }
  })

  it('keeps a board picture seen once, and answers a range of it from the cache', async () => {
    const form = new FormData()
    form.append('file', new Blob([PNG_4X3], { type: 'image/png' }), 'tiny.png')
    const res = await fetch(`${host.url}/api/folders/${BOARD}/media`, { method: 'POST', body: form })
    expect(res.status).toBe(200)
    const item = await res.json() as { id: string, kind: string }
    const path = `/media/folders/${BOARD}/${item.kind}/${item.id}`
    peer = await openBoardPeer(host, BOARD)
    peer.model.createObject({ id: 'offline-pic', type: 'image', x: 200, y: 100, width: 300, height: 200, filePath: path })

    const page = await newPage()
    await page.goto(local(`/board/${BOARD}`))
    await underWorker(page)
    const img = page.locator('[data-record-id="offline-pic"] img')
    await img.waitFor({ timeout: 20000 })
    await page.waitForFunction(() => (document.querySelector('[data-record-id="offline-pic"] img') as HTMLImageElement | null)?.naturalWidth === 4, null, { timeout: 15000 })
    const src = await img.getAttribute('src')
    expect(src).toContain(path)
    expect(await page.evaluate(async () => (await (await caches.open('tavrin-media')).keys()).length)).toBeGreaterThan(0)

    peer.close()
    peer = undefined
    await host.pause()
    try {
      const offline = await page.evaluate(async (src) => {
        const img = new Image()
        img.src = src
        const drawn = await img.decode().then(() => img.naturalWidth, () => 0)
        const part = await fetch(src, { headers: { Range: 'bytes=1-3' } })
        return { drawn, status: part.status, bytes: Array.from(new Uint8Array(await part.arrayBuffer())) }
      }, src!)
      expect(offline.drawn).toBe(4)
      expect(offline.status).toBe(206)
      expect(offline.bytes).toEqual([...PNG_4X3.subarray(1, 4)])
    } finally {
      await host.resume()
    }
  })

  it('keeps at most 500 board media, the least recently used going first', async () => {
    const paths: string[] = []
    for (let i = 0; i < 501; i++) {
      const form = new FormData()
      form.append('file', new Blob([PNG_4X3], { type: 'image/png' }), `n${i}.png`)
      const res = await fetch(`${host.url}/api/folders/lru${BOARD}/media`, { method: 'POST', body: form })
      const item = await res.json() as { id: string, kind: string }
      paths.push(`/media/folders/lru${BOARD}/${item.kind}/${item.id}`)
    }
    const page = await newPage()
    await page.goto(local('/folders'))
    await underWorker(page)
    const kept = await page.evaluate(async (paths) => {
      const names = async () => new Set((await (await caches.open('tavrin-media')).keys()).map((r) => new URL(r.url).pathname))
      const settle = async (count: number) => {
        for (let t = Date.now(); Date.now() - t < 15000; await new Promise((r) => setTimeout(r, 200))) if ((await names()).size === count) return
      }
      for (const p of paths.slice(0, 500)) await fetch(p)
      await settle(500)
      await fetch(paths[0]!)                 // the first is used again, so the second is now the oldest
      await new Promise((r) => setTimeout(r, 50))
      await fetch(paths[500]!)
      await settle(500)
      await new Promise((r) => setTimeout(r, 500))
      const left = await names()
      return { size: left.size, first: left.has(paths[0]!), second: left.has(paths[1]!), last: left.has(paths[500]!) }
    }, paths)
    expect(kept).toEqual({ size: 500, first: true, second: false, last: true })
  })

  // Now and then the browser holds a worker told to skip waiting back for minutes, while the active
  // one has an event under way that the page cannot see or end; a fresh try does not meet it again.
  it('keeps the old build until a newer worker is active, then reloads by itself', { retry: 2 }, async () => {
    // A web root of its own, so the test can install a new build on it.
    const root = mkdtempSync(join(tmpdir(), 'tavrin-e2e-root-'))
    cpSync(webRoot, root, { recursive: true })
    const own = await startFakeHost({ webRoot: root })
    try {
      const page = await newPage()
      const url = `http://localhost:${own.httpPort}`
      await page.goto(`${url}/folders`)
      await underWorker(page)
      await page.evaluate(() => { (window as unknown as { oldBuild: boolean }).oldBuild = true })
      appendFileSync(join(root, 'sw.js'), '\n// a new build\n')
      const waiting = await page.evaluate(async () => {
        const reg = (await navigator.serviceWorker.getRegistration())!
        await reg.update()
        for (let t = Date.now(); Date.now() - t < 15000 && !reg.waiting; await new Promise((r) => setTimeout(r, 100)));
        return !!reg.waiting
      })
      expect(waiting).toBe(true)
      await page.waitForTimeout(1000)
      // Waiting: the open page still runs the old build.
      expect(await page.evaluate(() => (window as unknown as { oldBuild?: boolean }).oldBuild)).toBe(true)
      const reloaded = page.waitForEvent('load', { timeout: 30000 })
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())!.waiting!.postMessage({ type: 'SKIP_WAITING' }))
      await reloaded
      expect(await page.evaluate(() => (window as unknown as { oldBuild?: boolean }).oldBuild)).toBeUndefined()
    } finally {
      await own.close()
      rmSync(root, { recursive: true, force: true })
    }
  })

  it('registers no worker for a LAN name over plain HTTP, and the client still runs there', async () => {
    const port = new URL(host.url).port
    const lan = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--host-resolver-rules=MAP tavrin-e2e.lan 127.0.0.1'] })
    try {
      const page = await (await lan.newContext(LAPTOP)).newPage()
      await page.goto(`http://tavrin-e2e.lan:${port}/folders`)
      await page.locator('.app-root').waitFor({ timeout: 15000 })
      await page.waitForTimeout(1500)
      const facts = await page.evaluate(async () => ({
        secure: window.isSecureContext,
        worker: 'serviceWorker' in navigator ? (await navigator.serviceWorker.getRegistrations()).length : -1,
        caches: typeof caches === 'undefined' ? -1 : (await caches.keys()).length,
      }))
      expect(facts).toEqual({ secure: false, worker: -1, caches: -1 })
    } finally {
      await lan.close()
    }
  })
})

describe('the manual', () => {
  it.each([['laptop', LAPTOP], ['phone', PHONE]])('opens from the room menu and turns its pages (%s)', async (name, options) => {
    const page = await newPage(options)
    await page.goto(local('/folders'))
    const nav = page.getByTestId('nav-manual').first()
    if (name === 'phone') await nav.tap(); else await nav.click()
    await page.waitForURL(/\/manual$/, { timeout: 10000 })
    await expect.poll(() => page.title(), { timeout: 5000 }).toBe('TV-1 TABLE OF CONTENTS')
    await page.getByTestId('manual-sheet').waitFor()
    await shot(page, `manual-contents-${name}`)
    const first = page.locator('.manual-toc__link').first()
    if (name === 'phone') await first.tap(); else await first.click()
    await page.waitForURL(/\/manual\/about-this-manual$/)
    expect(await page.getByTestId('manual-previous').count()).toBe(0)
    const next = page.getByTestId('manual-next')
    if (name === 'phone') await next.tap(); else await next.click()
    await page.waitForURL(/\/manual\/notation$/)
    await expect.poll(() => page.title()).toBe('TV-1 Notation and Conventions')
    await page.getByTestId('manual-sections').waitFor()
  })

  it('opens from its address; keys turn pages unless typing; anchors replace the hash', async () => {
    const page = await newPage()
    await page.goto(local('/manual/the-board'))
    await expect.poll(() => page.title()).toBe('TV-1 The Board')
    await page.locator('.manual-title', { hasText: 'The Board' }).waitFor()
    await page.keyboard.press('ArrowRight')
    await page.waitForURL(/\/manual\/records$/)
    await page.keyboard.press('Control+ArrowRight')
    await page.waitForTimeout(300)
    expect(page.url()).toMatch(/\/manual\/records$/)
    await page.evaluate(() => { const i = document.createElement('input'); i.id = 'typing'; document.querySelector('.manual-body')!.append(i) })
    await page.focus('#typing')
    await page.keyboard.press('ArrowRight')
    await page.waitForTimeout(300)
    expect(page.url()).toMatch(/\/manual\/records$/)
    await page.locator('body').click({ position: { x: 5, y: 5 } })

    const before = await page.evaluate(() => history.length)
    await page.locator('a.manual-figref[href="#fig-3-4"]').click()
    await page.waitForURL(/#fig-3-4$/)
    expect(await page.evaluate(() => history.length)).toBe(before)
    // The figure comes near the top of the view (32 or 93 px down, from run to run).
    const top = () => page.locator('#fig-3-4').evaluate((el) => el.getBoundingClientRect().top)
    await expect.poll(async () => { const t = await top(); return t >= 0 && t < 160 ? 'at the top' : t }).toBe('at the top')

    await page.keyboard.press('Escape')
    await page.waitForURL(/\/manual$/)
    const pdf = page.getByTestId('manual-pdf-note')
    expect(await pdf.getAttribute('download')).toBe('Tavrin-Field-Manual-1.7.1.pdf')
    const served = await page.evaluate(async (href) => { const r = await fetch(href!); return { status: r.status, type: r.headers.get('content-type') } }, await pdf.getAttribute('href'))
    expect(served).toEqual({ status: 200, type: 'application/pdf' })
  })

  it('ends in the error page for a slug that names no page, and "/manual/print" is the print copy', async () => {
    const page = await newPage()
    await page.goto(local('/manual/no-such-page'))
    await page.getByTestId('error-page').waitFor({ timeout: 10000 })
    expect(await page.getByTestId('error-page').textContent()).toContain('This page does not exist')
    await page.goto(local('/manual/print'))
    await page.getByTestId('manual-print').waitFor()
    await expect.poll(() => page.title()).toBe('TV-1 Print copy')
    expect(await page.locator('.manual-print__sheet').count()).toBeGreaterThan(18)
  })
})
