import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import WebSocket from 'ws'
import * as Y from 'yjs'
import { DocSession } from '../app/lib/docSession'
import { startFakeHost, type HostHandle } from '../e2e/fakeHost'

// Real sockets on loopback against the npm y-websocket server.
const WS = WebSocket as unknown as typeof globalThis.WebSocket
let host: HostHandle
const sessions: DocSession[] = []
const open = (name: string, awareness = true) => { const s = new DocSession(name, { awareness, WebSocketImpl: WS }); sessions.push(s); return s }
const until = async (check: () => boolean) => { while (!check()) await new Promise((r) => setTimeout(r, 10)) }

beforeAll(async () => { host = await startFakeHost({ officeId: 'off1', failBoardOpens: 0 }) })
afterAll(async () => { await host.close() })
afterEach(() => { while (sessions.length) sessions.pop()!.destroy() })

describe('DocSession against a y-websocket server', () => {
  it('syncs two documents and their presence through the host', async () => {
    const url = `ws://127.0.0.1:${host.wsPort}/`
    const a = open('office:off1/board:f1')
    const b = open('office:off1/board:f1')
    a.awareness!.setLocalStateField('user', { id: 'ua', name: 'Ann', color: '#112233' })
    b.awareness!.setLocalStateField('user', { id: 'ub', name: 'Bo', color: '#445566' })
    a.connect(url)
    b.connect(url)
    expect(a.network).toMatchObject({ status: 'connecting', url: `ws://127.0.0.1:${host.wsPort}` })
    await Promise.all([a.whenSynced(), b.whenSynced()])
    expect(a.network).toMatchObject({ status: 'connected', synced: true, lost: false })
    a.doc.getMap('objects').set('r1', new Y.Map([['type', 'label']]))
    await until(() => b.doc.getMap('objects').has('r1'))
    await until(() => [...b.awareness!.getStates().values()].some((s) => s.user?.name === 'Ann'))
    b.disconnect()
    expect(b.network).toEqual({ status: 'disconnected', synced: false, lost: false, url: null, boardOpenFailed: false, officeClosed: false })
    await until(() => ![...a.awareness!.getStates().values()].some((s) => s.user?.name === 'Bo'))
  })

  it('stops for good on 4401 "office-closed" and releases its waiters', async () => {
    const s = open('office:other/board:f1')
    s.connect(`ws://127.0.0.1:${host.wsPort}`)
    await s.whenSynced()
    expect(s.network).toMatchObject({ officeClosed: true, lost: false, boardOpenFailed: false, status: 'disconnected' })
    // A reconnect would be due after 200 ms; the session stays down and redial does nothing.
    s.redial()
    await new Promise((r) => setTimeout(r, 400))
    expect(s.network.status).toBe('disconnected')
    expect(s.network.officeClosed).toBe(true)
  })

  it('keeps trying after "board-open-failed" and clears the flag once it syncs', async () => {
    const failing = await startFakeHost({ officeId: 'off2', failBoardOpens: 3 })
    try {
      const s = open('office:off2/board:f9')
      const seen: boolean[] = []
      s.connect(`ws://127.0.0.1:${failing.wsPort}`)
      await until(() => { seen.push(s.network.boardOpenFailed); return s.network.synced })
      expect(seen).toContain(true)
      expect(s.network).toMatchObject({ boardOpenFailed: false, lost: false, synced: true })
    } finally {
      await failing.close()
    }
  })

  it('marks a dropped connection lost and syncs again when the host returns', async () => {
    const h = await startFakeHost({ officeId: 'off3' })
    try {
      const s = open('office:off3/index', false)
      s.connect(`ws://127.0.0.1:${h.wsPort}`)
      await s.whenSynced()
      await h.pause()
      await until(() => s.network.lost)
      expect(s.network.synced).toBe(false)
      await h.resume()
      await until(() => s.network.synced)
      expect(s.network.lost).toBe(false)
    } finally {
      await h.close()
    }
  })

  it('resolves whenSynced at once without a connection', async () => {
    await expect(open('x').whenSynced()).resolves.toBeUndefined()
  })
})
