import { readFileSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { closeDevices, devicePage, openBoardPage, recordOn, PHONE } from './devices'
import WebSocket from 'ws'
import * as Y from 'yjs'
import { openBoardPeer, type BoardPeer } from './boardPeer'
import { DocSession } from '../app/lib/docSession'
import { formatDay } from '../app/lib/eventDates'
import { monthGrid } from '../app/lib/calendar'
import type { Vote } from '../app/lib/board/records'
import type { Claim } from '../app/lib/records/signup'

// Polls, to-do lists, sign-up sheets, events, documents and case-file cards, used at once from a laptop and a phone.
let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
let peer: BoardPeer
let laptop: Page
let phone: Page
let board = ''
let linked = ''
const record = recordOn

async function createFolder(name: string): Promise<string> {
  const answer = await fetch(`${host.url}/api/folders`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name, color: '#c5d4be' }),
  })
  expect(answer.status).toBe(200)
  return ((await answer.json()) as { id: string }).id
}

/** Clears the board but for its own case-file card and puts `make`'s records on it, in view on both devices. */
async function fresh(make: () => void, ...ids: string[]) {
  peer.model.transact(() => {
    peer.model.deleteObjects([...peer.model.objects.keys()].filter((id) => !id.startsWith('folder-')))
    make()
  })
  for (const page of [laptop, phone]) for (const id of ids) await record(page, id).waitFor()
}

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
  board = await createFolder('Tenants desk')
  linked = await createFolder('Repairs')
  peer = await openBoardPeer(host, board)
  laptop = await devicePage(browser, host, contexts, 'Ann', '#1971c2')
  phone = await devicePage(browser, host, contexts, 'Bo', '#c2255c', PHONE)
  await openBoardPage(laptop, host, board)
  await openBoardPage(phone, host, board)
})
afterAll(() => closeDevices(contexts, [peer], browser, host))

describe('polls', () => {
  it('two devices vote at once and both votes stay, counted alike on both', async () => {
    await fresh(() => peer.model.createObject({ id: 'poll', type: 'poll', x: 20, y: 120, heading: 'Next meeting?', options: ['Tuesday', 'Thursday'] }), 'poll')
    const option = (page: Page, i: number) => record(page, 'poll').locator('[data-testid="poll-option"]').nth(i)
    await option(laptop, 0).click()
    await option(phone, 1).tap()
    await Promise.all([
      record(laptop, 'poll').locator('[data-testid="poll-vote"]').click(),
      record(phone, 'poll').locator('[data-testid="poll-vote"]').tap(),
    ])
    await expect.poll(() => (peer.model.record('poll')!.votes as Vote[]).map((v) => `${v.clientId}:${v.selectedOptions}`).sort())
      .toEqual(['user-Ann:0', 'user-Bo:1'])
    for (const page of [laptop, phone]) {
      await expect.poll(() => record(page, 'poll').locator('[data-testid="poll-count"]').allTextContents()).toEqual(['1 (50%)', '1 (50%)'])
    }
    expect(await record(laptop, 'poll').locator('[title="Your vote"]').count()).toBe(1)
    // Once voted, the options are fixed: the record store refuses a new list.
    peer.model.updateObject('poll', { options: ['Tuesday', 'Thursday', 'Friday'] })
    expect(peer.model.record('poll')!.options).toEqual(['Tuesday', 'Thursday'])
  })
})

describe('new polls', () => {
  it('options typed while the card grows are started as typed, and the card shrinks back from the form', async () => {
    await fresh(() => peer.model.createObject({ id: 'np', type: 'poll', x: 20, y: 120 }), 'np')
    const inputs = record(laptop, 'np').locator('[data-testid="poll-option-input"]')
    await inputs.first().click()
    for (const [i, text] of ['Tea', 'Coffee', 'Water', 'Juice', 'Soup'].entries()) {
      await inputs.nth(i).fill(text)
      await inputs.nth(i).press('Enter')
    }
    await expect.poll(() => peer.model.record('np')!.height).toBeGreaterThan(300)
    await inputs.nth(5).press('Backspace')
    expect(await inputs.count()).toBe(5)
    // Start takes the card back to the height it had when the laptop mounted it (the phone's form may have grown
    // it a little before that), and the voting rows grow it again within a frame: every height the peer is sent
    // after Start counts, and one of them is below the grown card's.
    const grown = peer.model.record('np')!.height
    const heights: number[] = []
    const seeHeight = () => { const r = peer.model.record('np'); if (r) heights.push(r.height) }
    peer.session.doc.on('update', seeHeight)
    try {
      await record(laptop, 'np').locator('[data-testid="poll-start"]').click()
      await expect.poll(() => peer.model.record('np')!.options).toEqual(['Tea', 'Coffee', 'Water', 'Juice', 'Soup'])
      await expect.poll(() => Math.min(...heights, Infinity)).toBeLessThan(grown)
    } finally {
      peer.session.doc.off('update', seeHeight)
    }
    await expect.poll(() => record(phone, 'np').locator('[data-testid="poll-option"]').count()).toBe(5)
  })
})

describe('sign-up sheets', () => {
  it('two devices claim the last place: one is seated and one a reserve, the same on both, names shown as text', async () => {
    await fresh(() => peer.model.createObject({
      id: 'sheet', type: 'signup', x: 20, y: 120, heading: 'Door knocking',
      slots: [{ id: 'sat', label: 'Saturday', when: '10:00', places: 2, createdAt: 1 }],
      claims: [{ id: 'first', slotId: 'sat', name: 'Cy', at: 1, by: 'user-Cy' }],
    }), 'sheet')
    const open = (page: Page) => record(page, 'sheet').locator('[data-testid="signup-sign"]')
    await expect.poll(() => open(laptop).textContent()).toBe('sign here')
    await open(laptop).click()
    await open(phone).tap()
    const lapName = record(laptop, 'sheet').locator('[data-testid="signup-name"]')
    const phoneName = record(phone, 'sheet').locator('[data-testid="signup-name"]')
    expect(await lapName.inputValue()).toBe('Ann')
    await phoneName.fill('<i>Bo</i>')
    await Promise.all([lapName.press('Enter'), phoneName.press('Enter')])
    await expect.poll(() => (peer.model.record('sheet')!.claims as Claim[]).length).toBe(3)
    const seated = (page: Page) => record(page, 'sheet').locator('[data-testid="signup-seated"] .signup__name').allTextContents()
    const reserves = (page: Page) => record(page, 'sheet').locator('[data-testid="signup-reserve"] .signup__name').allTextContents()
    await expect.poll(async () => (await reserves(laptop)).length).toBe(1)
    await expect.poll(async () => (await reserves(phone)).length).toBe(1)
    expect(await seated(phone)).toEqual(await seated(laptop))
    expect(await reserves(phone)).toEqual(await reserves(laptop))
    expect([...(await seated(laptop)), ...(await reserves(laptop))].sort()).toEqual(['<i>Bo</i>', 'Ann', 'Cy'])
    expect(await record(laptop, 'sheet').locator('i').count()).toBe(0)
    expect(await record(laptop, 'sheet').locator('[data-testid="signup-count"]').textContent()).toBe('2/2')
    // Striking a seated name seats the reserve.
    const firstSeated = (await seated(laptop))[0]!
    await record(laptop, 'sheet').locator(`[title="Strike ${firstSeated}"]`).click()
    await expect.poll(async () => (await reserves(phone)).length).toBe(0)
    expect((await seated(phone)).length).toBe(2)
  })
})

describe('sign-up sheets, a place taken while a name is typed', () => {
  it('the input stays with what was typed, and the name signs as a reserve', async () => {
    await fresh(() => peer.model.createObject({
      id: 'late', type: 'signup', x: 20, y: 120, heading: 'Stalls',
      slots: [{ id: 'sun', label: 'Sunday', when: '', places: 1, createdAt: 1 }], claims: [],
    }), 'late')
    await record(phone, 'late').locator('[data-testid="signup-sign"]').tap()
    const phoneName = record(phone, 'late').locator('[data-testid="signup-name"]')
    await phoneName.fill('Dee')
    peer.model.updateObject('late', { claims: [{ id: 'early', slotId: 'sun', name: 'Eve', at: 1, by: '' }] })
    await expect.poll(() => record(phone, 'late').locator('[data-testid="signup-count"]').textContent()).toBe('1/1')
    expect(await phoneName.inputValue()).toBe('Dee')
    await phoneName.press('Enter')
    const reserves = (page: Page) => record(page, 'late').locator('[data-testid="signup-reserve"] .signup__name').allTextContents()
    await expect.poll(() => reserves(laptop)).toEqual(['Dee'])
    expect(await reserves(phone)).toEqual(['Dee'])
    expect(await record(phone, 'late').locator('[data-testid="signup-name"]').count()).toBe(0)
  })
})

describe('sign-up forms', () => {
  it('a new sheet is set up from its form with the keyboard; a struck slot leaves with its names when posted', async () => {
    await fresh(() => peer.model.createObject({ id: 'new', type: 'signup', x: 20, y: 120 }), 'new')
    const form = record(laptop, 'new').locator('[data-testid="signup-form"]')
    await form.locator('[data-field="heading"]').fill('Fair day')
    await form.locator('[data-field="heading"]').press('Enter')
    await laptop.keyboard.type('Tea tent')
    await laptop.keyboard.press('Enter')
    await laptop.keyboard.type('10:00')
    await laptop.keyboard.press('Enter')
    await laptop.keyboard.press('Control+a')
    await laptop.keyboard.type('3')
    await laptop.keyboard.press('Enter')
    await laptop.keyboard.type('Cakes')
    await laptop.keyboard.press('Control+Enter')
    await expect.poll(() => (peer.model.record('new')!.slots as { label: string }[]).map((s) => s.label)).toEqual(['Tea tent', 'Cakes'])
    const [tea, cakes] = peer.model.record('new')!.slots as { id: string; when: string; places: number }[]
    expect([tea!.when, tea!.places, cakes!.places, peer.model.record('new')!.heading]).toEqual(['10:00', 3, 1, 'Fair day'])
    peer.model.updateObject('new', { claims: [{ id: 'k1', slotId: cakes!.id, name: 'Ann', at: 1, by: '' }, { id: 'k2', slotId: tea!.id, name: 'Bo', at: 2, by: '' }] })
    await expect.poll(() => record(phone, 'new').locator('[data-testid="signup-slot"]').count()).toBe(2)
    await record(phone, 'new').locator('button', { hasText: 'edit' }).tap()
    const phoneForm = record(phone, 'new').locator('[data-testid="signup-form"]')
    await phoneForm.locator(`[data-row="${cakes!.id}"] [data-testid="signup-strike-slot"]`).tap()
    await expect.poll(() => phoneForm.locator('.signup-form__struck').textContent()).toBe('struck with 1 name')
    await phoneForm.locator('[data-testid="signup-post"]').tap()
    await expect.poll(() => (peer.model.record('new')!.slots as unknown[]).length).toBe(1)
    expect(peer.model.objects.get('new')!.get('claim:k1')).toBeNull()
    expect((peer.model.record('new')!.claims as { id: string }[]).map((c) => c.id)).toEqual(['k2'])
    await expect.poll(() => record(laptop, 'new').locator('[data-testid="signup-slot"]').count()).toBe(1)
  })
})

describe('a list that grows to its content', () => {
  // Each device alone on a board of its own, so the height stored is its own measuring; after its first layout the
  // list changes by a peer's items, a narrower width that wraps its text, and an item's longer text.
  it.each([['laptop'], ['phone']] as const)('on the %s it grows with what a peer changes', async (which) => {
    const page = which === 'laptop' ? laptop : phone
    const own = await createFolder(`Growing on the ${which}`)
    const other = await openBoardPeer(host, own)
    const item = (i: number, text = `Task ${i}`) => ({ id: `i${i}`, text, done: false, createdAt: i })
    try {
      other.model.createObject({ id: 'list', type: 'todo', x: 20, y: 120, width: 320, items: [item(0)] })
      await openBoardPage(page, host, own)
      const needed = () => record(page, 'list').evaluate((el) => 56 + (el.querySelector('[data-testid="todo"]') as HTMLElement).offsetHeight + 28)
      const stored = () => other.model.record('list')!.height
      const fits = async (message: string) => {
        await expect.poll(async () => stored() >= (await needed()) - 1, { timeout: 5000, message }).toBe(true)
        // And it stays so: the height is not written again and again.
        const settled = stored()
        await page.waitForTimeout(300)
        expect(stored(), message).toBe(settled)
      }
      await record(page, 'list').waitFor({ timeout: 15000 })
      await fits('grown at its first layout')
      const long = (i: number) => item(i, `Task ${i} with words enough to wrap`)
      const six = [0, 1, 2, 3, 4, 5]
      const steps: [string, () => void][] = [
        ['items added', () => other.model.updateObject('list', { items: six.map(long) })],
        ['narrower', () => other.model.updateObject('list', { width: 200 })],
        ['an item longer', () => other.model.updateObject('list', { items: six.map((i) => (i === 2 ? item(i, 'Call the printer, then the hall, then everyone on the list who said they would come') : long(i))) })],
      ]
      for (const [name, change] of steps) {
        const before = stored()
        change()
        await expect.poll(stored, { timeout: 5000, message: `${name}: grown` }).toBeGreaterThan(before)
        await fits(name)
      }
    } finally {
      other.close()
      await openBoardPage(page, host, board)
    }
  }, 60000)
})

describe('to-do lists', () => {
  it('an item ticked on one device is ticked on the other with who ticked it; a typed item shows as text', async () => {
    await fresh(() => peer.model.createObject({
      id: 'todo', type: 'todo', x: 20, y: 120, items: [{ id: 'flyers', text: 'Print flyers', done: false, createdAt: 1 }],
    }), 'todo')
    await record(phone, 'todo').locator('[data-testid="todo-tick"]').tap()
    const item = record(laptop, 'todo').locator('[data-item-id="flyers"]')
    await expect.poll(() => item.locator('[data-testid="todo-by"]').textContent()).toBe('Bo')
    expect(await item.evaluate((el) => el.classList.contains('is-done'))).toBe(true)
    await record(laptop, 'todo').locator('[data-testid="todo-input"]').fill('<b>Call the press</b>')
    await record(laptop, 'todo').locator('[data-testid="todo-input"]').press('Enter')
    await expect.poll(() => record(phone, 'todo').locator('.todo__text').allTextContents()).toEqual(['Print flyers', '<b>Call the press</b>'])
    expect(await record(phone, 'todo').locator('b').count()).toBe(0)
    expect(await record(phone, 'todo').locator('.todo__foot').textContent()).toBe('1 of 2 done')
    await record(laptop, 'todo').locator('[data-item-id="flyers"] [data-testid="todo-tick"]').click()
    await expect.poll(() => record(phone, 'todo').locator('[data-testid="todo-by"]').count()).toBe(0)
  })
})

describe('events', () => {
  it('a date picked on the phone is posted and shown on the laptop', async () => {
    await fresh(() => peer.model.createObject({ id: 'ev', type: 'event', x: 20, y: 120, heading: 'General assembly' }), 'ev')
    const form = record(phone, 'ev').locator('[data-testid="event-form"]')
    await form.waitFor()
    expect(await record(phone, 'ev').locator('[data-testid="event-month"]').textContent()).toContain('pick a day')
    await form.locator('[aria-label="Next month"]').tap()
    await form.locator('[data-day="15"]').tap()
    await form.locator('[data-testid="time-at"]').tap()
    await form.locator('button', { hasText: 'Meeting' }).tap()
    await form.locator('[data-testid="event-post"]').tap()
    const now = new Date()
    const expected = formatDay(new Date(now.getFullYear(), now.getMonth() + 1, 15))
    await expect.poll(() => peer.model.record('ev')?.date).toBe(expected)
    expect(peer.model.record('ev')).toMatchObject({ time: '12:00', eventType: 'meeting', heading: 'General assembly' })
    await expect.poll(() => record(laptop, 'ev').locator('[data-testid="event-day"]').textContent()).toBe('15')
    await expect.poll(() => record(laptop, 'ev').locator('[data-testid="event-relative"]').textContent()).toMatch(/^in \d+ (days|month)$/)
    await phone.screenshot({ path: `${screenshotDir}/interactive-event-phone.png` })
  })

  it('the picker puts each day under its weekday and keeps six weeks\' height, month after month, on both devices', async () => {
    await fresh(() => peer.model.createObject({ id: 'evm', type: 'event', x: 20, y: 120 }), 'evm')
    const now = new Date()
    for (const page of [laptop, phone]) {
      const picker = record(page, 'evm').locator('[data-testid="date-picker"]')
      await picker.waitFor()
      // Fourteen months in a row hold months of four, five and six weeks starting on every weekday.
      for (let i = 0; i < 14; i++) {
        const d = new Date(now.getFullYear(), now.getMonth() + i, 1)
        const grid = monthGrid(d.getFullYear(), d.getMonth())
        await expect.poll(() => picker.locator('[data-day]').count(), { timeout: 5000, message: `days of month ${i}` }).toBe(grid.flat().filter((c) => c !== null).length)
        // Offsets are the layout's own, untouched by the record's tilt.
        const drawn = await picker.evaluate((el) => {
          const g = el.querySelector('[role="grid"]') as HTMLElement
          const box = (e: Element) => { const h = e as HTMLElement; return { x: h.offsetLeft, y: h.offsetTop, w: h.offsetWidth, h: h.offsetHeight } }
          return { grid: box(g), heads: [...g.querySelectorAll('abbr')].map(box), days: [...g.querySelectorAll<HTMLElement>('[data-day]')].map((b) => ({ day: Number(b.dataset.day), ...box(b) })) }
        })
        const head = drawn.heads[0]!.h
        const height = drawn.days[0]!.h
        grid.forEach((row, r) => row.forEach((day, c) => {
          if (day === null) return
          const b = drawn.days[day - 1]!
          expect([b.day, b.x, b.y - drawn.grid.y], `${d.getFullYear()}-${d.getMonth() + 1}-${day}`).toEqual([day, drawn.heads[c]!.x, head + 1 + r * (height + 1)])
        }))
        const weeks = grid.filter((row) => row.some((c) => c !== null)).length
        expect(drawn.grid.h, `grid height of ${d.getFullYear()}-${d.getMonth() + 1}`).toBe(head + 6 + weeks * height)
        await picker.locator('[aria-label="Next month"]').click()
      }
      // A day picked from the keyboard is the one day marked, and keeps the focus for the next key.
      for (const day of [3, 17]) {
        await picker.locator(`[data-day="${day}"]`).focus()
        await page.keyboard.press('Enter')
        await expect.poll(() => picker.locator('[aria-pressed="true"]').allTextContents(), { timeout: 5000, message: `day ${day} marked` }).toEqual([String(day)])
        expect(await picker.locator('.is-picked').count()).toBe(1)
        expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.day)).toBe(String(day))
      }
    }
  })

  it('an edit posts only what it changed, over what another device changed meanwhile', async () => {
    await fresh(() => peer.model.createObject({ id: 'ev2', type: 'event', x: 20, y: 120, heading: 'Assembly', date: '2030-05-06', content: 'Hall' }), 'ev2')
    await record(laptop, 'ev2').locator('[data-testid="event-edit"]').click()
    const form = record(laptop, 'ev2').locator('[data-testid="event-form"]')
    await form.locator('button', { hasText: 'Every week' }).click()
    peer.model.updateObject('ev2', { heading: 'General assembly' })
    await expect.poll(() => form.locator('input').first().inputValue()).toBe('Assembly')
    await form.locator('[data-testid="event-post"]').click()
    await expect.poll(() => peer.model.record('ev2')?.repeat).toBe('weekly')
    expect(peer.model.record('ev2')).toMatchObject({ heading: 'General assembly', content: 'Hall', date: '2030-05-06' })
    await expect.poll(() => record(phone, 'ev2').locator('[data-testid="event-heading"]').textContent()).toBe('General assembly')
  })
})

describe('documents', () => {
  it('a pasted file becomes a sleeve whose Save downloads it under its own name, and Open shows it', async () => {
    await fresh(() => {})
    const r = (await laptop.locator('[data-testid="board"]').boundingBox())!
    const files = [
      { x: 120, name: 'budget.ods', type: 'application/vnd.oasis.opendocument.spreadsheet', text: 'rent,due\n850,1st\n' },
      { x: 520, name: 'minutes.txt', type: 'text/plain', text: 'Minutes of the meeting' },
    ]
    for (const { x, name, type, text } of files) {
      await laptop.mouse.move(r.x + x, r.y + 200)
      await laptop.evaluate(({ name, type, text }) => {
        const data = new DataTransfer()
        data.items.add(new File([text], name, { type }))
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      }, { name, type, text })
    }
    const docs = () => [...peer.model.objects.keys()].map((id) => peer.model.record(id)!).filter((d) => d.type === 'document')
    await expect.poll(() => docs().length).toBe(2)
    const sheet = docs().find((d) => d.fileName === 'budget.ods')!
    const minutes = docs().find((d) => d.fileName === 'minutes.txt')!
    const sleeve = record(laptop, sheet.id)
    await expect.poll(() => sleeve.locator('[data-testid="document-action"]').getAttribute('href'))
      .toBe(`${sheet.filePath}?original=1&name=budget.ods`)
    expect(await sleeve.locator('[data-testid="document-badge"]').textContent()).toBe('ODS')
    expect(await sleeve.locator('[data-testid="document-file"]').textContent()).toBe('budget.ods')
    const download = laptop.waitForEvent('download')
    await sleeve.locator('[data-testid="document-action"]').click()
    const file = await download
    expect(file.suggestedFilename()).toBe('budget.ods')
    expect(readFileSync((await file.path())!, 'utf8')).toBe('rent,due\n850,1st\n')

    const opened = laptop.context().waitForEvent('page')
    await record(laptop, minutes.id).locator('[data-testid="document-action"]').click()
    const tab = await opened
    await tab.waitForLoadState()
    expect(await tab.locator('body').textContent()).toContain('Minutes of the meeting')
    expect(new URL(tab.url()).searchParams.get('name')).toBe('minutes.txt')
    await tab.close()
  })

  it('a path a peer wrote that is not the host\'s own media route opens nothing', async () => {
    await fresh(() => peer.model.createObject({
      id: 'odd', type: 'document', x: 20, y: 120, filePath: 'https://elsewhere.example/x.pdf', fileName: 'x.pdf', mime: 'application/pdf', size: 1500,
    }), 'odd')
    const action = record(phone, 'odd').locator('[data-testid="document-action"]')
    expect(await action.getAttribute('href')).toBeNull()
    expect(await record(phone, 'odd').getAttribute('title')).toBe(null)
    expect(await record(phone, 'odd').locator('[data-testid="document"]').getAttribute('title')).toBe('x.pdf, 1.5 KB. Double-tap to open.')
  })
})

describe('documents in the desktop window', () => {
  it('Open goes to the system browser, Save through the save dialog and the host\'s copy command; a failure shows on the sleeve', async () => {
    await fresh(() => {
      peer.model.createObject({ id: 'pdf', type: 'document', x: 20, y: 120, filePath: `/media/folders/${board}/files/aaaa1111`, fileName: 'lease.pdf', mime: 'application/pdf', size: 10 })
      peer.model.createObject({ id: 'xls', type: 'document', x: 300, y: 120, filePath: `/media/folders/${board}/files/bbbb2222`, fileName: 'budget.xlsx', mime: '', size: 10 })
    })
    const desk = await devicePage(browser, host, contexts, 'Di', '#2f9e44')
    await desk.addInitScript(() => {
      const calls: unknown[] = []
      ;(window as unknown as Record<string, unknown>).__calls = calls
      const win = { minimize: async () => {}, toggleMaximize: async () => {}, close: async () => {}, isFullscreen: async () => false, isMaximized: async () => false, onResized: () => () => {} }
      ;(window as unknown as Record<string, unknown>).__TAVRIN_SHELL__ = {
        invoke: async (command: string, args: Record<string, unknown>) => {
          if (command === 'get_host_session') {
            const session = await (await fetch('/api/session')).json()
            return { ...session, wsUrl: `ws://127.0.0.1:${session.wsPort}` }
          }
          calls.push([command, args])
          if (command === 'save_media_copy' && calls.length > 2) throw new Error('Cannot write /home/di/budget.xlsx: Permission denied')
          return null
        },
        listen: () => () => {}, openUrl: async (url: string) => { calls.push(['openUrl', url]) }, openDialog: async () => null,
        saveDialog: async (o: unknown) => { calls.push(['saveDialog', o]); return '/home/di/budget.xlsx' },
        appVersion: async () => '1.7.1', window: () => win,
      }
    })
    await openBoardPage(desk, host, board)
    const calls = () => desk.evaluate(() => (window as unknown as { __calls: unknown[] }).__calls)
    await record(desk, 'pdf').locator('[data-testid="document-action"]').click()
    await expect.poll(calls).toEqual([['openUrl', `${host.url}/media/folders/${board}/files/aaaa1111?original=1&name=lease.pdf`]])
    await record(desk, 'xls').locator('[data-testid="document-action"]').click()
    await expect.poll(async () => (await calls()).length).toBe(3)
    expect((await calls()).slice(1)).toEqual([
      ['saveDialog', { title: 'Save a copy', defaultPath: 'budget.xlsx' }],
      ['save_media_copy', { mediaPath: `/media/folders/${board}/files/bbbb2222`, destination: '/home/di/budget.xlsx' }],
    ])
    await desk.waitForTimeout(850)
    await record(desk, 'xls').locator('[data-testid="document-action"]').click()
    await expect.poll(() => record(desk, 'xls').locator('[data-testid="document-file"]').textContent())
      .toBe('Not saved: Cannot write /home/di/budget.xlsx: Permission denied')
    await desk.context().close()
  })
})

describe('case-file cards', () => {
  it('a link card opens its board on a double tap; one to a deleted case file reads missing and stays', async () => {
    await fresh(() => {
      peer.model.createObject({ id: 'link', type: 'folderLink', x: 20, y: 120, folderId: linked, name: 'Old name', color: '#dcc4c4' })
      peer.model.createObject({ id: 'gone', type: 'folderLink', x: 20, y: 320, folderId: 'zzzzzzzzzz', name: 'Closed file', color: '#dcc4c4' })
    }, 'link', 'gone')
    await expect.poll(() => record(laptop, 'link').locator('[data-testid="folder-name"]').textContent()).toBe('Repairs')
    await expect.poll(() => record(laptop, 'gone').locator('[data-testid="folder-line"]').textContent()).toBe('missing from the cabinet')
    await record(laptop, 'gone').dblclick()
    expect(new URL(laptop.url()).pathname).toBe(`/board/${board}`)
    expect(await record(phone, 'link').locator('[data-testid="folder-line"]').textContent()).toBe('case file · double-tap to open')
    const card = record(phone, 'link').locator('[data-testid="folder-card"]')
    const box = (await card.boundingBox())!
    await phone.touchscreen.tap(box.x + box.width / 2, box.y + box.height - 20)
    await phone.touchscreen.tap(box.x + box.width / 2, box.y + box.height - 20)
    await expect.poll(() => new URL(phone.url()).pathname).toBe(`/board/${linked}`)
    await phone.goBack()
    await openBoardPage(phone, host, board)
  })

  it('the board\'s own card counts what the board holds', async () => {
    await fresh(() => {
      for (const [i, type] of (['text', 'text', 'text', 'image'] as const).entries()) peer.model.createObject({ id: `r${i}`, type, x: 600 + i * 220, y: 600 })
      peer.model.createConnection({ sourceObjectId: 'r0', sourcePinId: 'r0-pin-top-left', targetObjectId: 'r1', targetPinId: 'r1-pin-top-left' })
      peer.model.createConnection({ sourceObjectId: 'r1', sourcePinId: 'r1-pin-top-left', targetObjectId: 'r2', targetPinId: 'r2-pin-top-left' })
    })
    const own = record(laptop, `folder-${board}`)
    await expect.poll(() => own.locator('[data-testid="folder-tally"]').textContent()).toBe('3 notes · 1 photo')
    expect(await own.locator('[data-testid="folder-more"]').textContent()).toMatch(/^2 threads · last touched \w{3} \d{1,2}$/)
    await laptop.screenshot({ path: `${screenshotDir}/interactive-laptop.png` })
    await own.locator('[data-testid="folder-name"]').click()
    const field = own.locator('[data-inline-text]')
    await field.fill('  Tenants front desk ')
    await field.press('Enter')
    await expect.poll(() => peer.model.record(`folder-${board}`)?.name).toBe('Tenants front desk')
    const listed = (await (await fetch(`${host.url}/api/folders`)).json()) as { id: string; name: string }[]
    expect(listed.find((f) => f.id === board)?.name).toBe('Tenants front desk')
  })
})

describe('contact cards', () => {
  it('show the index card as it is now and keep its copy in the record; without the card they show the copy', async () => {
    const index = new DocSession(`office:${host.officeId}/index`, { awareness: false, WebSocketImpl: WebSocket as unknown as typeof globalThis.WebSocket })
    index.connect(`ws://127.0.0.1:${host.wsPort}`)
    await index.whenSynced()
    try {
      index.doc.transact(() => {
        const card = new Y.Map<unknown>()
        for (const [k, v] of Object.entries({ name: 'Dana Ruiz-Ortega', role: 'Treasurer', org: '', dept: '', note: '', photoPath: '', createdAt: 1, updatedAt: 1 })) card.set(k, v)
        index.doc.getMap('cards').set('card-dana', card)
      })
      await fresh(() => {
        peer.model.createObject({ id: 'dana', type: 'contactCard', x: 20, y: 120, contactId: 'card-dana', name: 'Dana Ruiz', role: 'Organizer' })
        peer.model.createObject({ id: 'gone', type: 'contactCard', x: 200, y: 120, contactId: 'card-gone', name: '<b>Eli</b>', role: 'Tenant' })
      }, 'dana', 'gone')
      await expect.poll(() => peer.model.record('dana')?.name).toBe('Dana Ruiz-Ortega')
      expect(peer.model.record('dana')?.role).toBe('Treasurer')
      for (const page of [laptop, phone]) {
        await expect.poll(() => record(page, 'dana').locator('[data-testid="contact-name"]').textContent()).toBe('Dana Ruiz-Ortega')
        expect(await record(page, 'gone').locator('[data-testid="contact-name"]').textContent()).toBe('<b>Eli</b>')
      }
      expect(await record(laptop, 'gone').locator('b').count()).toBe(0)
      await record(laptop, 'dana').dblclick()
      await expect.poll(() => laptop.url()).toContain('/cards?card=card-dana')
      await openBoardPage(laptop, host, board)
    } finally {
      index.destroy()
    }
  })
})
