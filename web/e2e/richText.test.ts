import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, startHost, type HostUnderTest } from './harness'
import { closeDevices, devicePage, openBoardPage, recordOn } from './devices'
import { openBoardPeer, type BoardPeer } from './boardPeer'
import { NOTE_FIXTURE } from './fixtures/noteFixture'

// Rich-text notes between two browsers and a Node peer, against the host under test.
let host: HostUnderTest
let browser: Browser
const contexts: BrowserContext[] = []
let peer: BoardPeer
let a: Page
let b: Page
const BOARD = 'richtext'
const COLORS: Record<string, string> = { Ann: '#1971c2', Bo: '#2f9e44' }

async function device(name: string): Promise<Page> {
  const page = await devicePage(browser, host, contexts, name, COLORS[name]!)
  await open(page)
  return page
}
const open = (page: Page) => openBoardPage(page, host, BOARD)
const record = recordOn
const viewer = (page: Page, id: string) => record(page, id).locator('[data-testid="rich-text-viewer"]')
const editor = (page: Page, id: string) => record(page, id).locator('[data-testid="rich-text-editor"]')
const xml = (id: string) => peer.model.getNoteFragment(id).toString()

async function edit(page: Page, id: string) {
  await record(page, id).dblclick()
  await editor(page, id).waitFor()
  await expect.poll(() => editor(page, id).evaluate((el) => el === document.activeElement)).toBe(true)
}
/**
 * Clicks the middle of the first letter of a note's text. The note's tilt comes from its random id, and at some
 * tilts a fixed offset from the paragraph's box corner lands on the record's top-left pin instead of the text.
 */
async function clickFirstLetter(page: Page, id: string) {
  const at = await editor(page, id).locator('p').first().evaluate((p) => {
    const text = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode()!
    const range = document.createRange()
    range.setStart(text, 0)
    range.setEnd(text, 1)
    const r = range.getBoundingClientRect()
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
  })
  await page.mouse.click(at.x, at.y)
}
/** Ends editing with a press on empty cork, as a person would. */
async function leave(page: Page, id: string) {
  await page.mouse.click(20, 780)
  await editor(page, id).waitFor({ state: 'detached' })
}
/** A note written by the Node peer: one paragraph with the given runs. */
function seedNote(id: string, x: number, y: number, runs: [string, Record<string, unknown>?][]) {
  peer.model.createObject({ id, type: 'text', x, y, width: 260, height: 160 })
  const paragraph = new Y.XmlElement('paragraph')
  const text = new Y.XmlText()
  peer.model.transact(() => {
    peer.model.getNoteFragment(id).insert(0, [paragraph])
    paragraph.insert(0, [text])
    let at = 0
    for (const [s, attrs] of runs) { text.insert(at, s, attrs ?? {}); at += s.length }
  })
  return text
}

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
  peer = await openBoardPeer(host, BOARD)
  peer.model.createObject({ id: 'anchor', type: 'label', x: 0, y: 0, content: 'Rich notes' })
  a = await device('Ann')
  b = await device('Bo')
})
afterAll(() => closeDevices(contexts, [peer], browser, host))

describe('a note edited on two devices', () => {
  let id = ''

  it('a note placed on one device appears on the other; its typed and formatted text arrives live', async () => {
    // Place a note from the add menu on empty cork.
    const spot = { x: 900, y: 520 }
    expect(await a.evaluate(({ x, y }) => !document.elementFromPoint(x, y)?.closest('[data-board-record]'), spot)).toBe(true)
    await a.mouse.click(spot.x, spot.y, { button: 'right' })
    await a.getByTestId('add-menu').locator('[data-kind="text"]').click()
    await expect.poll(() => [...peer.model.objects.keys()].filter((k) => peer.model.record(k)?.type === 'text').length).toBe(1)
    id = [...peer.model.objects.keys()].find((k) => peer.model.record(k)?.type === 'text')!
    await record(b, id).waitFor()

    await edit(a, id)
    await a.keyboard.type('Hello ')
    await record(a, id).locator('[data-format="bold"]').click()
    await a.keyboard.type('world')
    await expect.poll(() => xml(id)).toBe('<paragraph>Hello <bold>world</bold></paragraph>')
    await expect.poll(() => viewer(b, id).locator('strong').textContent()).toBe('world')
    expect(await viewer(b, id).textContent()).toBe('Hello world')

    // Bold stays chosen: a click back into the plain word, and the next letters are bold too.
    await clickFirstLetter(a, id)
    await a.keyboard.type('X')
    await expect.poll(() => xml(id)).toMatch(/^<paragraph>(<bold>X<\/bold>H|H<bold>X<\/bold>)ello <bold>world<\/bold><\/paragraph>$/)
    await expect.poll(() => record(a, id).locator('[data-format="bold"]').getAttribute('aria-pressed')).toBe('true')

    // Lists from the buttons reach the other device as lists.
    await a.keyboard.press('End')
    await a.keyboard.press('Enter')
    await record(a, id).locator('[data-format="bulletList"]').click()
    await record(a, id).locator('[data-format="bold"]').click()
    await a.keyboard.type('milk')
    await expect.poll(() => viewer(b, id).locator('ul li').textContent()).toBe('milk')
    await expect.poll(() => viewer(b, id).locator('ul li strong').count()).toBe(0)
  })

  it('the font toggle switches the note between handwriting and typewriter', async () => {
    const toggle = record(a, id).locator('[data-format="font"]')
    expect(await toggle.getAttribute('title')).toBe('Switch to typewriter')
    await toggle.click()
    await expect.poll(() => String(peer.model.record(id)?.fontFamily)).toMatch(/^'Courier Prime'/)
    await expect.poll(() => toggle.getAttribute('title')).toBe('Switch to handwriting')
    // The press did not take the focus from the text.
    expect(await editor(a, id).evaluate((el) => el === document.activeElement)).toBe(true)
  })

  it('each editor shows the other one\'s named caret, until that one leaves the note', async () => {
    await edit(b, id)
    const bosCaret = editor(a, id).locator('[data-testid="rich-caret"]')
    await expect.poll(() => bosCaret.textContent()).toBe('Bo')
    expect(await bosCaret.evaluate((el) => getComputedStyle(el).borderLeftColor)).toBe('rgb(47, 158, 68)')
    await expect.poll(() => editor(b, id).locator('[data-testid="rich-caret"]').textContent()).toBe('Ann')
    // Bo's connection announces its caret in the one field peers read, and nothing beside it.
    const bo = () => ([...peer.session.awareness!.getStates().values()] as Record<string, unknown>[]).find((s) => (s.user as { name?: string } | undefined)?.name === 'Bo')
    await expect.poll(() => bo()?.cursor).toMatchObject({ anchor: expect.any(Object), head: expect.any(Object) })
    expect(Object.keys(bo()!)).not.toContain('lastSelection')

    await b.keyboard.type(' tea')
    await expect.poll(() => editor(a, id).textContent()).toContain('milk tea')
    await leave(b, id)
    await expect.poll(() => bosCaret.count()).toBe(0)
    await expect.poll(() => {
      const states = [...peer.session.awareness!.getStates().values()] as { user?: { name?: string }; cursor?: unknown }[]
      return states.find((s) => s.user?.name === 'Bo')?.cursor
    }).toBeNull()
  })

  it('undo in the note takes back only this device\'s own typing', async () => {
    await edit(b, id)
    await b.keyboard.type(' theirs')
    await expect.poll(() => editor(a, id).textContent()).toContain('theirs')
    await leave(b, id)
    await a.keyboard.type(' mine')
    await expect.poll(() => xml(id)).toContain(' mine')
    await a.keyboard.press('Control+z')
    await expect.poll(() => xml(id)).not.toContain(' mine')
    expect(xml(id)).toContain('theirs')
    await leave(a, id)
  })

  it('reloading both pages restores the note from the host', async () => {
    const before = xml(id)
    const shown = await viewer(b, id).innerHTML()
    expect(shown).toContain('milk')
    expect(await viewer(a, id).innerHTML()).toBe(shown)
    await Promise.all([open(a), open(b)])
    for (const page of [a, b]) await expect.poll(() => viewer(page, id).innerHTML()).toBe(shown)
    expect(xml(id)).toBe(before)
  })
})

describe('what another peer writes into a note', () => {
  it('only http, https and mailto targets become links, shown and opened', async () => {
    const safe = `${host.url}/folders`
    seedNote('links', 100, 700, [
      ['bad', { link: { href: 'javascript:alert(1)' } }], [' '], ['good', { link: { href: safe } }], [' '],
      ['mail', { link: { href: 'mailto:ann@example.org' } }], [' '], ['data', { link: { href: 'data:text/html,<b>x</b>' } }],
    ])
    await expect.poll(() => viewer(b, 'links').textContent()).toBe('bad good mail data')
    const hrefs = () => viewer(b, 'links').locator('a').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('href'), e.getAttribute('rel')]))
    expect(await hrefs()).toEqual([['good', safe, 'noopener noreferrer nofollow'], ['mail', 'mailto:ann@example.org', 'noopener noreferrer nofollow']])

    await a.evaluate(() => {
      const w = window as unknown as { opened: string[] }
      w.opened = []
      window.open = ((url?: string | URL) => { w.opened.push(String(url)); return null }) as typeof window.open
    })
    await edit(a, 'links')
    for (const word of ['bad', 'good', 'data']) await editor(a, 'links').getByText(word, { exact: true }).click()
    expect(await a.evaluate(() => (window as unknown as { opened: string[] }).opened)).toEqual([safe])
    expect(await editor(a, 'links').locator('a').count()).toBe(2)
    await leave(a, 'links')
  })

  it('a caret is drawn with a checked colour and its name as text; one in another note is not drawn', async () => {
    const text = seedNote('carets', 500, 700, [['shared words']])
    const elsewhere = seedNote('other', 900, 700, [['far away']])
    const at = (t: Y.XmlText, i: number) => Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(t, i))
    const spoofSession = await openBoardPeer(host, BOARD)
    try {
      spoofSession.session.awareness!.setLocalState({
        user: { id: 'user-x', name: '<img src=x onerror="window.pwned=1">Eve', color: 'red; background-image: url(x)' },
        cursor: { anchor: at(text, 0), head: at(text, 6) },
      })
      peer.session.awareness!.setLocalState({
        user: { id: 'user-far', name: 'Far', color: '#aa0000' },
        cursor: { anchor: at(elsewhere, 0), head: at(elsewhere, 3) },
      })
      await edit(a, 'carets')
      const caret = editor(a, 'carets').locator('[data-testid="rich-caret"]')
      await expect.poll(() => caret.count()).toBe(1)
      expect(await caret.textContent()).toBe('<img src=x onerror="window.pwned=1">Eve')
      expect(await caret.locator('img').count()).toBe(0)
      expect(await caret.evaluate((el) => [el.style.borderColor, (el.firstElementChild as HTMLElement).style.backgroundColor])).toEqual(['transparent', 'transparent'])
      expect(await editor(a, 'carets').locator('.rich-caret__range').count()).toBe(0)
      expect(await a.evaluate(() => (window as unknown as { pwned?: number }).pwned)).toBeUndefined()
      await leave(a, 'carets')
    } finally {
      peer.session.awareness!.setLocalState(null)
      spoofSession.close()
    }
  })
})

describe('the stored form', () => {
  it('typing the fixture note writes the fragment the export fixture holds', async () => {
    peer.model.createObject({ id: NOTE_FIXTURE.id, type: 'text', x: 100, y: 140, width: 320, height: 160 })
    await record(a, NOTE_FIXTURE.id).waitFor()
    await edit(a, NOTE_FIXTURE.id)
    for (const stroke of NOTE_FIXTURE.strokes) {
      if (typeof stroke === 'string') await a.keyboard.type(stroke)
      else await a.keyboard.press(stroke[0])
    }
    const expected = readFileSync(join(__dirname, '../../host/tests/fixtures/web/note-editor.xml'), 'utf8').trim()
    await expect.poll(() => xml(NOTE_FIXTURE.id)).toBe(expected)
    // The note grew with its text while it was edited.
    expect(peer.model.record(NOTE_FIXTURE.id)!.height).toBeGreaterThan(160)
    await leave(a, NOTE_FIXTURE.id)
  })
})
