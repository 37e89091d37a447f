import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import { appendFileSync } from 'node:fs'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'

let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
})
afterAll(async () => {
  for (const c of contexts) await c.close()
  await browser?.close()
  await host?.close()
})

async function newPage(viewport = { width: 1280, height: 800 }): Promise<Page> {
  const context = await browser.newContext({ viewport })
  contexts.push(context)
  return await context.newPage()
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir, `${name}.png`) })
const lamp = (page: Page, state: string) => page.locator(`[data-testid="status-chip"][data-state="${state}"]`).waitFor()

describe('two browsers on one board', () => {
  let a: Page
  let b: Page

  it('both reach "synced" and see each other', async () => {
    a = await newPage()
    b = await newPage()
    const started = Date.now()
    await a.goto(`${host.url}/board/e2eboard1`)
    await lamp(a, 'synced')
    const firstSynced = Date.now() - started
    appendFileSync(join(screenshotDir, 'timings.txt'), `first synced board (navigation to synced lamp): ${firstSynced} ms\n`)
    await b.goto(`${host.url}/board/e2eboard1`)
    await lamp(b, 'synced')
    await expect.poll(() => a.getByTestId('peer-count').textContent()).toBe('1')
    await expect.poll(() => b.getByTestId('peer-count').textContent()).toBe('1')
  })

  it('a name saved in one shows beside the other\'s list, and the pointer follows', async () => {
    await a.getByTestId('name-chip').click()
    await a.getByTestId('name-input').fill('Ann')
    await shot(a, 'name-dialog')
    await a.getByTestId('name-save').click()
    await expect.poll(() => a.getByTestId('name-chip').innerText()).toContain('Ann')
    await b.getByTestId('presence-chip').click()
    await b.getByTestId('presence-list').getByTestId('peer').filter({ hasText: 'Ann' }).waitFor()
    await b.getByTestId('presence-chip').click()
    await a.mouse.move(400, 300)
    await a.mouse.move(420, 320)
    await b.locator('.peer-pointer', { hasText: 'Ann' }).waitFor()
    await shot(b, 'board-presence')
  })

  it('the guard shows "Disconnected" while the host is down and clears when it returns', async () => {
    await host.pause()
    await a.getByTestId('disconnected').waitFor()
    await b.getByTestId('disconnected').waitFor()
    await shot(a, 'disconnected')
    await host.resume()
    await lamp(a, 'synced')
    await lamp(b, 'synced')
    await a.getByTestId('disconnected').waitFor({ state: 'detached' })
    await b.getByTestId('disconnected').waitFor({ state: 'detached' })
  })

  it('refuses a room of another office with 4401 "office-closed"', async () => {
    const close = await a.evaluate(async (port) => await new Promise<[number, string]>((ok) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/office:zzzzzzzzzz/board:e2eboard1`)
      ws.onclose = (e) => ok([e.code, e.reason])
    }), host.wsPort)
    expect(close).toEqual([4401, 'office-closed'])
  })
})

describe('a host that switched offices', () => {
  it.skipIf(!!process.env.TAVRIN_E2E_SERVE)('covers the page, refuses the old room and does not dial again', async () => {
    const page = await newPage()
    await page.goto(`${host.url}/board/e2eboard2`)
    await lamp(page, 'synced')
    const sockets: string[] = []
    page.on('websocket', (ws) => sockets.push(ws.url()))
    host.switchOffice!('newoffice1', 'Another office')
    await page.getByTestId('office-closed').waitFor()
    await shot(page, 'office-closed')
    expect(await page.getByTestId('disconnected').count()).toBe(0)
    expect(sockets.filter((u) => u.includes('e2eboard2'))).toEqual([])
  })
})

describe('shell screens', () => {
  it('draws the cabinet with the case files of the host', async () => {
    const page = await newPage()
    await page.goto(`${host.url}/`)
    await page.waitForURL('**/folders')
    await page.getByTestId('office-chip').waitFor()
    const made = await (await fetch(`${host.url}/api/folders`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name: 'Rent strike', color: '#c5d4be' }) })).json()
    await page.getByTestId('cabinet-refresh').click()
    await page.locator(`[data-folder-id="${made.id}"]`).getByText('Rent strike').waitFor()
    await page.evaluate(() => document.fonts.ready)
    await shot(page, 'cabinet')
  })

  it('keeps focus inside a dialog, closes on Escape and gives the focus back', async () => {
    const page = await newPage()
    await page.goto(`${host.url}/folders`)
    await page.getByTestId('name-chip').click()
    await page.getByTestId('name-input').waitFor()
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('name-input')
    for (let i = 0; i < 6; i++) await page.keyboard.press('Tab')
    expect(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true)
    await page.keyboard.press('Escape')
    await page.getByTestId('name-input').waitFor({ state: 'detached' })
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('name-chip')
  })

  it('shows the error page for an unknown address', async () => {
    const page = await newPage()
    await page.goto(`${host.url}/no/such/page`)
    await page.getByText('This page does not exist').waitFor()
    await shot(page, 'error-404')
  })

  it('shows the served-here screen in the desktop window, under its own title bar', async () => {
    const page = await newPage({ width: 1100, height: 700 })
    await page.addInitScript(() => {
      const served = { state: 'servedHere', path: '/srv/offices/Tenants Union', officeName: null, holderKind: 'server', pid: 4242,
        holderVersion: '1.7.0', appVersion: '1.7.1', httpPort: 3883, url: null }
      const win = { minimize: async () => {}, toggleMaximize: async () => {}, close: async () => {}, isFullscreen: async () => false, isMaximized: async () => false, onResized: () => () => {} }
      ;(window as unknown as Record<string, unknown>).__TAVRIN_SHELL__ = {
        invoke: async (command: string) => {
          if (command === 'office_status') return served
          if (command === 'list_offices') return { offices: [], openId: null }
          throw new Error('The host has not started yet.')
        },
        listen: () => () => {}, openUrl: async () => {}, openDialog: async () => null, saveDialog: async () => null,
        appVersion: async () => '1.7.1', window: () => win,
      }
    })
    await page.goto(`${host.url}/folders`)
    await page.getByTestId('served-here').waitFor()
    const text = await page.getByTestId('served-here').innerText()
    expect(text).toContain('This office is open in Tavrin Server on this computer.')
    expect(text).toContain('Tenants Union')
    expect(text).toContain('does not answer on port 3883.')
    expect(text).toContain('Tavrin Server is version 1.7.0. This app is version 1.7.1.')
    expect(await page.locator('.window-chrome button').count()).toBe(3)
    expect(await page.locator('[data-app-chrome="linux"]').count()).toBe(1)
    await shot(page, 'served-here-desktop')
  })

  it('runs a board in the desktop window through the shell bridge, rooms below the title bar', async () => {
    const page = await newPage({ width: 1100, height: 700 })
    await page.addInitScript(() => {
      const win = { minimize: async () => {}, toggleMaximize: async () => {}, close: async () => {}, isFullscreen: async () => false, isMaximized: async () => true, onResized: () => () => {} }
      ;(window as unknown as Record<string, unknown>).__TAVRIN_SHELL__ = {
        invoke: async (command: string) => {
          if (command !== 'get_host_session') throw new Error(`no ${command} here`)
          const session = await (await fetch('/api/session')).json()
          return { ...session, wsUrl: `ws://127.0.0.1:${session.wsPort}`, officePath: '/srv/office' }
        },
        listen: () => () => {}, openUrl: async () => {}, openDialog: async () => null, saveDialog: async () => null,
        appVersion: async () => '1.7.1', window: () => win,
      }
    })
    await page.goto(`${host.url}/board/e2eboard3`)
    await lamp(page, 'synced')
    await page.getByRole('button', { name: 'Restore' }).waitFor()
    const menuTop = await page.locator('.ui-menu').first().evaluate((el) => el.getBoundingClientRect().top)
    expect(menuTop).toBeGreaterThanOrEqual(32)
    await shot(page, 'desktop-board')
  })

  it('grows icon buttons to 40 px and hides tooltips on a touch screen', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true })
    contexts.push(context)
    const page = await context.newPage()
    await page.goto(`${host.url}/folders`)
    await page.getByTestId('nav-cabinet').waitFor()
    const box = await page.getByTestId('nav-cabinet').boundingBox()
    expect(box!.height).toBeGreaterThanOrEqual(40)
    expect(await page.locator('.ui-tooltip').first().evaluate((el) => getComputedStyle(el).display)).toBe('none')
    await shot(page, 'cabinet-phone')
  })
})
