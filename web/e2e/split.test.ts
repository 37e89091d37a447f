import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, startHost, type HostUnderTest } from './harness'
import { openBoardPeer, type BoardPeer } from './boardPeer'
import { recordOn } from './devices'

// Filing a seeded case file needs the real host's case-file API.
describe.skipIf(!process.env.TAVRIN_E2E_SERVE)('moving records to a new case file', () => {
  let host: HostUnderTest
  let browser: Browser
  const peers: BoardPeer[] = []

  beforeAll(async () => {
    host = await startHost()
    browser = await launchBrowser()
  })
  afterAll(async () => {
    for (const p of peers) p.close()
    await browser?.close()
    await host?.close()
  })

  async function caseFile(name: string): Promise<string> {
    const answer = await fetch(`${host.url}/api/folders`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name, color: '#dcc4c4' }),
    })
    return ((await answer.json()) as { id: string }).id
  }

  async function peerOn(folderId: string) {
    const peer = await openBoardPeer(host, folderId)
    peers.push(peer)
    return peer
  }

  const record = recordOn

  it('files the records on a new board, leaves a link card and re-ties the crossing thread', async () => {
    const oldId = await caseFile('Harbour')
    const peer = await peerOn(oldId)
    peer.model.transact(() => {
      peer.model.createObject({ id: 'photo', type: 'label', x: 1000, y: 100, content: 'Photo' })
      peer.model.createObject({ id: 'n1', type: 'label', x: 500, y: 600, content: 'Moves' })
      peer.model.createObject({ id: 'n2', type: 'label', x: 800, y: 640, content: 'Moves too' })
      peer.model.createConnection({ id: 't', sourceObjectId: 'photo', sourcePinId: 'photo-pin-top-left', targetObjectId: 'n1', targetPinId: 'n1-pin-top-left' })
    })

    const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
    await page.goto(`${host.url}/board/${oldId}`)
    await page.locator('[data-testid="status-chip"][data-state="synced"]').waitFor()
    const n1 = (await record(page, 'n1').boundingBox())!
    const n2 = (await record(page, 'n2').boundingBox())!
    await page.keyboard.down('Shift')
    await page.mouse.move(n1.x - 20, n1.y - 20)
    await page.mouse.down()
    await page.mouse.move(n2.x + n2.width + 10, n2.y + n2.height + 10, { steps: 6 })
    await page.mouse.up()
    await page.keyboard.up('Shift')
    await expect.poll(() => page.locator('.board-record.is-selected').count()).toBe(2)

    await page.mouse.click(200, 700, { button: 'right' })
    await page.locator('[data-testid="move-item"]').click()
    await page.locator('[data-testid="case-file-form"] input').fill('Harbour, north side')
    await page.keyboard.press('Enter')
    await page.waitForURL((url) => url.pathname.startsWith('/board/') && !url.pathname.endsWith(oldId))
    const newId = new URL(page.url()).pathname.split('/').pop()!
    await page.locator('[data-testid="status-chip"][data-state="synced"]').waitFor()
    await record(page, 'n1').waitFor()
    await record(page, 'n2').waitFor()
    await record(page, `folder-${newId}`).waitFor()
    await page.screenshot({ path: join(screenshotDir, 'split-new-board.png') })

    await expect.poll(() => peer.model.record('n1')).toBeNull()
    expect(peer.model.record('n2')).toBeNull()
    const links = [...peer.model.objects.keys()].map((id) => peer.model.record(id)!).filter((r) => r.type === 'folderLink')
    expect(links).toHaveLength(1)
    expect(links[0]).toMatchObject({ folderId: newId, name: 'Harbour, north side', color: '#dcc4c4' })
    expect(peer.model.thread('t')).toMatchObject({ sourceObjectId: 'photo', targetObjectId: links[0]!.id })

    const there = await peerOn(newId)
    const back = [...there.model.objects.keys()].map((id) => there.model.record(id)!).find((r) => r.type === 'folderLink')!
    expect(back).toMatchObject({ folderId: oldId, name: 'Harbour', x: 120, y: 610 })
    expect(there.model.thread('t')).toMatchObject({ sourceObjectId: back.id, targetObjectId: 'n1' })
    expect(there.model.zOrder.toArray()).toEqual([`folder-${newId}`, back.id, 'n1', 'n2'])
  })
})
