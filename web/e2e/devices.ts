// Browser pages as the devices of the browser tests: each its own context, with a person of its own.
import type { Browser, BrowserContext, Page } from 'playwright-core'
import type { HostUnderTest } from './harness'

export type ContextOptions = Parameters<Browser['newContext']>[0]

/** The two devices of the browser tests: a laptop, and a touch phone. */
export const LAPTOP: ContextOptions = { viewport: { width: 1280, height: 800 } }
export const PHONE: ContextOptions = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 }

/** A page in a new context (kept in `contexts` for closing) whose person is `name` in `color`. */
export async function devicePage(browser: Browser, host: HostUnderTest, contexts: BrowserContext[], name: string, color: string, options: ContextOptions = {}): Promise<Page> {
  const context = await browser.newContext({ ...LAPTOP, ...options })
  contexts.push(context)
  const identity = JSON.stringify({ userId: `user-${name}`, userName: name, color })
  await context.addInitScript(([key, value]) => localStorage.setItem(key!, value!), [`tavrin.identity.${host.officeId}`, identity])
  return await context.newPage()
}

/** Opens a board and waits until it is drawn and in sync with the host. */
export async function openBoardPage(page: Page, host: HostUnderTest, folderId: string) {
  await page.goto(`${host.url}/board/${folderId}`)
  await page.locator('[data-testid="board"][data-status="ready"]').waitFor()
  await page.locator('[data-testid="status-chip"][data-state="synced"]').waitFor()
}

export const recordOn = (page: Page, id: string) => page.locator(`[data-record-id="${id}"][data-board-record]`)

/** Closes what a browser test opened, in reverse: pages, peers, browser, host. */
export async function closeDevices(contexts: BrowserContext[], peers: ({ close(): void } | undefined)[], browser?: Browser, host?: HostUnderTest) {
  for (const c of contexts) await c.close()
  for (const p of peers) p?.close()
  await browser?.close()
  await host?.close()
}

/** Follows (or stops following) a person through the presence chip's list. */
export async function choosePeer(page: Page, name: string) {
  const list = page.getByTestId('presence-list')
  if (!(await list.isVisible())) await page.getByTestId('presence-chip').click()
  await list.getByTestId('peer').filter({ hasText: name }).click()
}

/** The client point of a board point, from the world's transform. */
export function boardToClient(page: Page, x: number, y: number): Promise<[number, number]> {
  return page.evaluate(([x, y]) => {
    const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
    const board = document.querySelector('[data-testid="board"]') as HTMLElement
    const p = new DOMMatrix(world.style.transform).transformPoint(new DOMPoint(x, y))
    const b = board.getBoundingClientRect()
    return [b.left + p.x, b.top + p.y] as [number, number]
  }, [x, y] as const)
}

/** Whether the far canvas has paint at a board point: far out, cards are painted there instead of drawn as elements. */
export function farPaintedAt(page: Page, x: number, y: number): Promise<boolean> {
  return page.evaluate(([x, y]) => {
    const c = document.querySelector('[data-testid="far-canvas"]') as HTMLCanvasElement | null
    if (!c) return false
    const k = c.width / parseFloat(c.style.width)
    const px = Math.floor((x - parseFloat(c.style.left)) * k)
    const py = Math.floor((y - parseFloat(c.style.top)) * k)
    if (px < 0 || py < 0 || px >= c.width || py >= c.height) return false
    return c.getContext('2d')!.getImageData(px, py, 1, 1).data[3]! > 0
  }, [x, y] as const)
}
