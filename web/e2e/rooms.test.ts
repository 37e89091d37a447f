import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { closeDevices } from './devices'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { installFakeShell, shellCalls } from './shellFake'
import { openBoardPeer } from './boardPeer'

interface Folder { id: string; name: string; color: string; createdAt: number; archived: boolean }

let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
})
afterAll(() => closeDevices(contexts, [], browser, host))

/** folders.json as the host keeps it on its disk (the stand-in host answers its list instead). */
async function storedFolders(): Promise<Folder[]> {
  if (host.officeDir) return JSON.parse(readFileSync(join(host.officeDir, 'folders.json'), 'utf8'))
  return await (await fetch(`${host.url}/api/folders`)).json()
}
async function until<T>(what: string, read: () => Promise<T>, ok: (v: T) => boolean, ms = 5000): Promise<T> {
  const end = Date.now() + ms
  for (;;) {
    const v = await read()
    if (ok(v)) return v
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(v).slice(0, 400)} after ${ms} ms`)
    await new Promise((r) => setTimeout(r, 100))
  }
}
const byName = async (name: string) => (await storedFolders()).find((f) => f.name === name)
const api = (method: string, body: unknown) =>
  fetch(`${host.url}/api/folders`, { method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json())
const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshotDir, `${name}.png`) })

const DEVICES = {
  laptop: { viewport: { width: 1280, height: 800 } },
  phone: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
} as const
type Device = keyof typeof DEVICES

async function devicePage(device: Device, shell?: Parameters<typeof installFakeShell>[1]): Promise<Page> {
  const context = await browser.newContext(DEVICES[device])
  contexts.push(context)
  if (shell) await installFakeShell(context, shell)
  return await context.newPage()
}
async function openCabinet(page: Page) {
  await page.goto(`${host.url}/folders`)
  await page.getByTestId('cabinet-status').filter({ hasText: 'Ready' }).waitFor()
}
const drawer = (page: Page, name: string) => page.locator('[data-testid="drawer"]', { has: page.locator('[data-testid="drawer-name"]', { hasText: name }) })

/** Opens a drawer's tabs the way each device does: the pointer rests on it, or a finger holds it. */
async function slideOut(page: Page, device: Device, name: string) {
  const d = drawer(page, name)
  // Clear of the sticky menu, so the tabs that rise above the front are not under it.
  await d.evaluate((el) => el.scrollIntoView({ block: 'center', inline: 'center' }))
  if (device === 'laptop') {
    await d.locator('.drawer-plate').hover()
    await page.waitForFunction((el) => getComputedStyle(el!).getPropertyValue('--slide').trim() !== '0', await d.elementHandle())
    await page.waitForTimeout(350)
    return
  }
  const box = (await d.locator('.drawer-front').boundingBox())!
  const point = { x: Math.max(box.x, 0) + 20, y: box.y + box.height / 2 }
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] })
  await page.waitForTimeout(650)
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
  await d.and(page.locator('.is-held')).waitFor()
}
/** A tap, or a click where the mouse goes straight to the target, so a drawer it rests on stays open. */
async function press(page: Page, device: Device, target: ReturnType<Page['locator']>) {
  if (device === 'phone') { await target.tap(); return }
  await target.waitFor()
  await target.evaluate((el) => {
    const r = el.getBoundingClientRect()
    if (r.top < 90 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) el.scrollIntoView({ block: 'center', inline: 'center' })
  })
  const box = (await target.boundingBox())!
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
}

describe('the cabinet on a real host', () => {
  beforeAll(async () => {
    // With the host's own first case file: nine working case files and one archived.
    const names = ['Rent strike', 'Food bank rota', 'Repairs log', 'Block party', 'Landlord letters', 'Eviction watch', 'Legal fund', '<b>Bold</b> & <i>co</i>', 'Old campaign']
    // The stand-in host starts without a case file of its own.
    if ((await storedFolders()).length === 0) await api('POST', { name: 'Default', color: '#f5d76e' })
    for (const name of names) await api('POST', { name, color: '#c5d4be' })
    const old = (await storedFolders()).find((f) => f.name === 'Old campaign')!
    await api('PATCH', { id: old.id, archived: true })
  })

  it.each(['laptop', 'phone'] as const)('%s: two working banks and a plan chest, names shown as text', async (device) => {
    const page = await devicePage(device)
    await openCabinet(page)
    const banks = await page.locator('[data-testid="cabinet-bank"]').evaluateAll((els) => els.map((e) => ({
      wing: e.getAttribute('data-wing'), pattern: e.getAttribute('data-pattern'), home: e.classList.contains('cabinet-bank--home'),
      drawers: e.querySelectorAll('[data-testid="drawer"]').length,
    })))
    expect(banks.map((b) => [b.wing, b.home, b.drawers])).toEqual([['working', true, 1], ['working', false, 8], ['archive', false, 1]])
    expect(banks[0]!.pattern).not.toBe(banks[1]!.pattern)
    expect(banks[2]!.pattern).toBe('plan')
    const markup = drawer(page, 'Bold').locator('[data-testid="drawer-name"]')
    expect(await markup.innerText()).toBe('<b>Bold</b> & <i>co</i>')
    expect(await markup.locator('b, i').count()).toBe(0)
    await page.evaluate(() => document.fonts.ready)
    await shot(page, `rooms-cabinet-${device}`)
  })

  it.each(['laptop', 'phone'] as const)('%s: recolour, archive, bring back and delete change folders.json', async (device) => {
    const name = device === 'laptop' ? 'Repairs log' : 'Block party'
    const page = await devicePage(device)
    await openCabinet(page)
    await slideOut(page, device, name)
    if (device === 'laptop') await shot(page, 'rooms-drawer-open')
    await press(page, device, drawer(page, name).locator('[data-color="#dcc4c4"]'))
    await until('the new colour on disk', () => byName(name), (f) => f?.color === '#dcc4c4')
    expect(page.url()).toMatch(/\/folders\/?$/)

    await slideOut(page, device, name)
    await press(page, device, drawer(page, name).getByTestId('drawer-archive'))
    await until('archived on disk', () => byName(name), (f) => f?.archived === true)
    const archived = page.locator('[data-wing="archive"] [data-testid="drawer"]', { hasText: name })
    await archived.waitFor()
    await press(page, device, archived.getByTestId('drawer-unarchive'))
    await until('back in the cabinet on disk', () => byName(name), (f) => f?.archived === false)
    await page.locator('[data-wing="working"] [data-testid="drawer"]', { hasText: name }).waitFor()

    const id = (await byName(name))!.id
    await slideOut(page, device, name)
    await press(page, device, drawer(page, name).getByTestId('drawer-delete'))
    const text = await page.getByTestId('delete-text').innerText()
    expect(text).toContain(`The host deletes the board, the records and the media of ${name} from its disk, at boards/${id}.`)
    if (device === 'phone') await shot(page, 'rooms-delete-phone')
    await press(page, device, page.getByTestId('delete-confirm'))
    await until('gone from disk', storedFolders, (list) => !list.some((f) => f.id === id))
    await drawer(page, name).waitFor({ state: 'detached' })
    if (host.officeDir) expect(existsSync(join(host.officeDir, 'boards', id))).toBe(false)
  })

  it('the colour a case file has sends nothing; a refused change shows the host\'s failure and keeps the list', async () => {
    const page = await devicePage('laptop')
    await openCabinet(page)
    const patches: string[] = []
    await page.route('**/api/folders', async (route) => {
      if (route.request().method() !== 'PATCH') { await route.fallback(); return }
      patches.push(route.request().postData() ?? '')
      await route.fulfill({ status: 500, body: '{"error":"failed"}', contentType: 'application/json' })
    })
    await slideOut(page, 'laptop', 'Legal fund')
    await press(page, 'laptop', drawer(page, 'Legal fund').locator('[data-color="#c5d4be"]'))
    await page.waitForTimeout(300)
    expect(patches).toEqual([])
    await press(page, 'laptop', drawer(page, 'Legal fund').locator('[data-color="#ddd8c8"]'))
    const status = page.getByTestId('cabinet-status')
    await status.filter({ hasText: /^\[PATCH\] ".*\/api\/folders": 500 Internal Server Error$/ }).waitFor()
    expect(await status.getAttribute('class')).toContain('cabinet-status--error')
    expect((await byName('Legal fund'))!.color).toBe('#c5d4be')
    await slideOut(page, 'laptop', 'Legal fund')
    await press(page, 'laptop', drawer(page, 'Legal fund').getByTestId('drawer-archive'))
    await until('the second refusal', async () => patches.length, (n) => n === 2)
    expect(await page.locator('[data-wing="working"] [data-testid="drawer"]', { hasText: 'Legal fund' }).count()).toBe(1)
  })

  it.each(['laptop', 'phone'] as const)('%s: a new case file keeps the picked colour and opens its board', async (device) => {
    const name = `  Picket ${device}  `
    const page = await devicePage(device)
    await openCabinet(page)
    await page.getByTestId('case-file-form').locator('input').fill(name)
    await press(page, device, page.getByTestId('case-file-form').locator('[data-color="#c4ccd8"]'))
    await page.getByTestId('case-file-form').locator('input').press('Enter')
    await page.waitForURL(/\/board\/[0-9a-z]+$/)
    const made = await until('the new case file on disk', () => byName(name.trim()), (f) => f !== undefined)
    expect(made!.color).toBe('#c4ccd8')
    expect(page.url()).toMatch(new RegExp(`/board/${made!.id}$`))
  })

  // Only the real host counts a board's records.
  it.skipIf(!process.env.TAVRIN_E2E_SERVE)('a busy board shows wear, a label tape, a post-it and a map seal, and its event on the calendar', async () => {
    const folder = (await storedFolders()).find((f) => f.name === 'Rent strike')!
    const peer = await openBoardPeer(host, folder.id)
    const d = new Date()
    const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    peer.model.transact(() => {
      for (let i = 0; i < 4; i++) peer.model.createObject({ type: 'text', x: 100 + i * 240, y: 100 })
      peer.model.createObject({ type: 'pinMap', x: 100, y: 400 })
      peer.model.createObject({ type: 'event', x: 600, y: 400, date: today, repeat: 'weekly', eventType: 'meeting' })
    })
    await new Promise((r) => setTimeout(r, 300))
    peer.close()
    const page = await devicePage('laptop')
    await openCabinet(page)
    const front = drawer(page, 'Rent strike')
    await front.locator('.drawer-dymo').waitFor()
    const months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC']
    expect(await front.locator('.drawer-postit').innerText()).toBe(`${months[d.getMonth()]} ${d.getDate()}`)
    expect(await front.locator('.drawer-map-seal').count()).toBe(1)
    expect(Number(await front.evaluate((el) => el.style.getPropertyValue('--wear')))).toBeCloseTo(6 / 16, 6)
    expect(await front.locator('.drawer-dymo').innerText()).toMatch(/^(6 FIELD NOTES|FIELD NOTES · 6|REF \d+-[A-Z])$/)
    const cell = page.locator(`.wall-calendar td[data-day="${d.getDate()}"]`)
    expect(await cell.getAttribute('title')).toBe('Meeting, every week')
    expect(await cell.locator('.wall-calendar__mark[data-type="meeting"]').count()).toBe(1)
    await front.hover()
    await page.waitForTimeout(400)
    await shot(page, 'rooms-busy-drawer')
  })

  it('a drawer tapped briefly opens its board; one held does not', async () => {
    const page = await devicePage('phone')
    await openCabinet(page)
    await slideOut(page, 'phone', 'Food bank rota')
    expect(page.url()).toMatch(/\/folders\/?$/)
    // A press anywhere outside lets it go.
    await page.locator('.cabinet-scene').tap({ position: { x: 5, y: 5 } })
    await drawer(page, 'Food bank rota').and(page.locator('.is-held')).waitFor({ state: 'detached' })
    await drawer(page, 'Legal fund').locator('.drawer-plate').tap()
    await page.waitForURL(/\/board\//)
  })
})

describe('motion', () => {
  it('with reduced motion a drawer jumps open at once', async () => {
    const context = await browser.newContext({ ...DEVICES.laptop, reducedMotion: 'reduce' })
    contexts.push(context)
    const page = await context.newPage()
    await openCabinet(page)
    const d = page.locator('[data-wing="working"] [data-testid="drawer"]').first()
    await d.evaluate((el) => el.scrollIntoView({ block: 'center' }))
    await d.locator('.drawer-plate').hover()
    const [slide, open] = await d.evaluate((el) => ['--slide', '--slide-open'].map((p) => Number(getComputedStyle(el).getPropertyValue(p))))
    expect(open).toBeGreaterThan(0)
    expect(slide).toBe(open)
  })
})

describe('desktop-only parts through the shell', () => {
  // The open office is the host's own, so the session the shell hands back names it.
  const officesOf = (openId: string) => ({
    openId,
    offices: [
      { id: openId, name: 'Tenants Union', path: '/srv/tavrin/Tenants Union', lastOpenedAt: 2, open: true, missing: false, problem: null, syncWarning: null, shade: null, cabinet: null },
      { id: 'q7w8e9r0ty', name: 'Food Bank', path: '/home/ann/Dropbox/Food Bank', lastOpenedAt: 1, open: false, missing: false, problem: null, syncWarning: 'Dropbox', shade: 'oxblood', cabinet: 'steel' },
      { id: 'z1x2c3v4bn', name: 'Old Archive', path: '/media/usb/Old Archive', lastOpenedAt: 0, open: false, missing: true, problem: null, syncWarning: null, shade: null, cabinet: null },
    ],
  })
  const report = { targetDir: '/media/usb/backups', exported: [{ primaryPath: '/media/usb/backups/a.md', folderId: 'a', folderName: 'A' }], skipped: ['B (b)'], partial: [], indexPath: '/media/usb/backups/index.md', indexPartial: false }

  it('the offices room: doors, restyling the open office and removing another', async () => {
    const page = await devicePage('laptop', { answers: { list_offices: officesOf(host.officeId), set_office_shade: null, forget_office: null } })
    await page.goto(`${host.url}/offices`)
    await page.getByTestId('office-door').first().waitFor()
    expect(await page.getByTestId('offices-status').innerText()).toBe('3 registered. The host opens one at a time.')
    expect(await page.getByTestId('office-state').allInnerTexts()).toEqual(['OPEN', 'CLOSED', 'NOT THERE'])
    const food = page.locator('[data-office-id="q7w8e9r0ty"]')
    expect(await food.innerText()).toContain('This office is in Dropbox.')
    expect(await food.locator('[data-shade="oxblood"]').getAttribute('aria-pressed')).toBe('true')
    expect(await food.locator('[data-pattern="steel"]').getAttribute('aria-pressed')).toBe('true')
    expect(await page.locator('[data-office-id="z1x2c3v4bn"] [data-shade]').first().isDisabled()).toBe(true)
    expect(await page.locator('[data-office-id="z1x2c3v4bn"]').getByRole('button', { name: 'Locate' }).count()).toBe(1)
    await page.evaluate(() => document.fonts.ready)
    await shot(page, 'rooms-offices-laptop')

    await page.locator(`[data-office-id="${host.officeId}"] [data-shade="plum"]`).click()
    await until('the plum walls', () => page.getByTestId('offices-room').evaluate((el) => el.style.getPropertyValue('--room-base')), (v) => v === '#392c49')
    await page.locator('[data-office-id="z1x2c3v4bn"]').getByTestId('office-remove').click()
    const calls = await shellCalls(page)
    expect(calls.filter((c) => c.command === 'set_office_shade' || c.command === 'forget_office').map((c) => [c.command, c.args]))
      .toEqual([['set_office_shade', { id: host.officeId, shade: 'plum' }], ['forget_office', { id: 'z1x2c3v4bn' }]])
  })

  it('the new-office dialog: a location that holds files blocks Create until the name changes, and Create checks again', async () => {
    const check = (over: Record<string, unknown>) => ({ path: '/home/ann/Offices/Riverside', exists: false, isOffice: false, notEmpty: false, nestedIn: null, syncWarning: null, ...over })
    const page = await devicePage('laptop', {
      answers: {
        list_offices: officesOf(host.officeId),
        inspect_office_location: { sequence: [check({ exists: true, notEmpty: true }), check({ path: '/home/ann/Offices/Riverside Two', syncWarning: 'Dropbox' })] },
        create_office: '!Cannot create /home/ann/Offices/Riverside Two: Permission denied',
      },
      dialogs: ['/home/ann/Offices'],
    })
    await page.goto(`${host.url}/offices`)
    await page.getByTestId('office-door').first().waitFor()
    await page.getByTestId('new-office').click()
    await page.getByTestId('new-office-name').fill('Riverside')
    await page.getByTestId('new-office-location').click()
    await page.getByTestId('new-office-verdict').filter({ hasText: '/home/ann/Offices/Riverside already holds files. Pick a name nothing else uses.' }).waitFor()
    expect(await page.getByTestId('new-office-create').isDisabled()).toBe(true)
    await page.getByTestId('new-office-name').fill('Riverside Two')
    expect(await page.getByTestId('new-office-verdict').count()).toBe(0)
    await page.getByTestId('new-office-create').click()
    await page.getByTestId('offices-status').filter({ hasText: 'Cannot create /home/ann/Offices/Riverside Two: Permission denied' }).waitFor()
    const calls = (await shellCalls(page)).filter((c) => ['openDialog', 'inspect_office_location', 'create_office'].includes(c.command))
    expect(calls.map((c) => [c.command, c.args])).toEqual([
      ['openDialog', { title: 'Where does this office go?', directory: true }],
      ['inspect_office_location', { parentDir: '/home/ann/Offices', name: 'Riverside' }],
      ['inspect_office_location', { parentDir: '/home/ann/Offices', name: 'Riverside Two' }],
      ['create_office', { parentDir: '/home/ann/Offices', name: 'Riverside Two' }],
    ])
  })

  it('the backup chip takes a backup into the chosen folder and reports it; a browser refuses', async () => {
    const page = await devicePage('laptop', { answers: { backup_all_folders: report, list_offices: officesOf(host.officeId), discover_hosts: [] }, dialogs: ['/media/usb/backups'] })
    await openCabinet(page)
    expect(await page.getByTestId('backup-chip').innerText()).toContain('No backup yet')
    await page.getByTestId('backup-chip').click()
    await page.getByRole('button', { name: 'JSON' }).click()
    await page.getByTestId('backup-cadence').selectOption('hourly')
    expect(await page.getByTestId('backup-due').count()).toBe(1)
    await page.getByTestId('backup-run').click()
    await page.getByTestId('backup-summary').filter({ hasText: '1 case file backed up, 1 skipped, with the index' }).waitFor()
    expect(await page.getByTestId('backup-chip').innerText()).toContain('Backup just now')
    expect(await page.getByTestId('backup-due').count()).toBe(0)
    await shot(page, 'rooms-backup-dialog')
    const calls = await shellCalls(page)
    expect(calls.find((c) => c.command === 'openDialog')!.args).toMatchObject({ title: 'Choose a folder for the backup', directory: true })
    expect(calls.find((c) => c.command === 'backup_all_folders')!.args).toEqual({ format: 'json', targetDir: '/media/usb/backups' })

    const phone = await devicePage('phone')
    await openCabinet(phone)
    await phone.getByTestId('backup-chip').tap()
    await phone.getByTestId('backup-run').tap()
    await phone.getByTestId('backup-error').filter({ hasText: 'Only the desktop app can take a backup.' }).waitFor()
  })

  it('the desktop window shows the office chip as a way out, the discovery banner and the version plate', async () => {
    const hosts = [{ name: 'church-hall', fullName: 'church-hall._tavrin._tcp.local.', ips: ['192.168.1.44'], port: 3883, wsPort: 8080, version: '1.7.1' }, { name: 'nobody', fullName: 'x', ips: [], port: 1, wsPort: null, version: null }]
    const page = await devicePage('laptop', { answers: { discover_hosts: hosts, list_offices: officesOf(host.officeId), check_for_update: { current: '1.7.1', latest: '1.8.0', updateAvailable: true } } })
    await openCabinet(page)
    const banner = page.getByTestId('discovery-banner')
    expect(await banner.innerText()).toContain('Another Tavrin host is on this network: church-hall. Its case files are separate from these.')
    await banner.getByRole('button', { name: 'Open in browser' }).click()
    await page.getByTestId('version-plate').click()
    await page.getByTestId('update-check').click()
    await page.getByTestId('update-answer').filter({ hasText: 'v1.8.0 is out.' }).waitFor()
    await page.getByTestId('update-dot').waitFor()
    await shot(page, 'rooms-version-dialog')
    await page.keyboard.press('Escape')
    await banner.getByRole('button', { name: 'Keep hosting here' }).click()
    await banner.waitFor({ state: 'detached' })
    const calls = await shellCalls(page)
    expect(calls.find((c) => c.command === 'openUrl')!.args).toEqual({ url: 'http://192.168.1.44:3883' })
    await page.getByTestId('office-chip').click()
    await page.waitForURL(/\/offices$/)
  })
})
