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
