import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import WebSocket, { WebSocketServer } from 'ws'
import * as Y from 'yjs'
import * as encoding from 'lib0/encoding'
import * as decoding from 'lib0/decoding'
import { Awareness, encodeAwarenessUpdate, removeAwarenessStates } from 'y-protocols/awareness'
import { DocSession } from '../app/lib/docSession'
import { soleClient } from '../app/lib/awarenessEcho'

// A bare host on a real socket: it sends what a test hands it and keeps every awareness message the session sends.
const WS = WebSocket as unknown as typeof globalThis.WebSocket
let server: WebSocketServer
let port = 0
let socket: WebSocket | null = null
let sent: Uint8Array[] = []
const sessions: DocSession[] = []

beforeAll(async () => {
  server = new WebSocketServer({ port: 0, host: '127.0.0.1' })
  await new Promise<void>((done) => server.once('listening', () => done()))
  port = (server.address() as { port: number }).port
  server.on('connection', (ws) => {
    socket = ws
    ws.on('message', (data: Buffer) => { if (data[0] === 1) sent.push(new Uint8Array(data)) })
  })
})
afterAll(() => new Promise<void>((done) => server.close(() => done())))
afterEach(() => { while (sessions.length) sessions.pop()!.destroy(); socket = null; sent = [] })

async function within(what: string, check: () => boolean, ms = 3000) {
  const end = Date.now() + ms
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 5))
  }
}

const message = (update: Uint8Array) => {
  const e = encoding.createEncoder()
  encoding.writeVarUint(e, 1)
  encoding.writeVarUint8Array(e, update)
  return encoding.toUint8Array(e)
}
/** Clients, clocks and states of an awareness message, as a reader decodes them. */
function decoded(m: Uint8Array) {
  const d = decoding.createDecoder(m)
  decoding.readVarUint(d)
  const u = decoding.createDecoder(decoding.readVarUint8Array(d))
  const out: [number, number, unknown][] = []
  for (let n = decoding.readVarUint(u); n > 0; n--) out.push([decoding.readVarUint(u), decoding.readVarUint(u), JSON.parse(decoding.readVarString(u))])
  return out
}
function peer(clientID: number, state: Record<string, unknown>) {
  const a = new Awareness(new Y.Doc())
  a.clientID = clientID
  // A client first seen at clock 0 is not applied by a reader: the state is set twice, as a running client's is.
  a.setLocalState(state)
  a.setLocalState(state)
  return a
}

async function connected() {
  const s = new DocSession('office:o/board:b', { awareness: true, WebSocketImpl: WS })
  sessions.push(s)
  s.awareness!.setLocalState({ user: { id: 'me', name: 'Me', color: '#112233' } })
  s.connect(`ws://127.0.0.1:${port}`)
  await within('the session to connect', () => !!socket && s.network.status === 'connected' && sent.length > 0)
  // What it announces of itself on opening may come in more than one message.
  await new Promise((r) => setTimeout(r, 150))
  sent = []
  return s
}
/** Hands the session one message and returns what it sent back (nothing, after a short wait, when nothing). */
async function echoOf(m: Uint8Array, expectEcho = true) {
  const before = sent.length
  socket!.send(m)
  if (!expectEcho) { await new Promise((r) => setTimeout(r, 100)); return sent.slice(before) }
  await within('the echo of an awareness message', () => sent.length > before)
  return sent.slice(before)
}

describe('awareness updates passed on to the host', () => {
  it('passes a peer\'s own update on as the very message, and its leaving too', async () => {
    const s = await connected()
    // Written by hand, as another program may: passed on byte for byte, not as this client would write it.
    const text = '{ "user": {"id": "q", "name": "Q", "color": "#010203"},  "pointer": {"x": 1e0, "y": 2} }'
    const e = encoding.createEncoder()
    encoding.writeVarUint(e, 1)
    for (const v of [7000, 3]) encoding.writeVarUint(e, v)
    encoding.writeVarString(e, text)
    const byHand = message(encoding.toUint8Array(e))
    expect(await echoOf(byHand)).toEqual([byHand])
    expect(s.awareness!.getStates().get(7000)).toEqual({ user: { id: 'q', name: 'Q', color: '#010203' }, pointer: { x: 1, y: 2 } })
    const a = peer(7001, { user: { id: 'p', name: 'Ann ✓', color: '#445566' }, drag: { objects: { r1: { x: 1.5, y: -2 } } } })
    const first = message(encodeAwarenessUpdate(a, [7001]))
    expect(await echoOf(first)).toEqual([first])
    a.setLocalStateField('pointer', { x: 3, y: 4 })
    const second = message(encodeAwarenessUpdate(a, [7001]))
    expect(await echoOf(second)).toEqual([second])
    // The same state again (a renewal) is still an update and is still passed on.
    a.setLocalState(a.getLocalState())
    const renewal = message(encodeAwarenessUpdate(a, [7001]))
    expect(await echoOf(renewal)).toEqual([renewal])
    removeAwarenessStates(a, [7001], 'left')
    const gone = message(encodeAwarenessUpdate(a, [7001]))
    expect(await echoOf(gone)).toEqual([gone])
    expect(s.awareness!.getStates().has(7001)).toBe(false)
  })

  it('encodes what is not one peer\'s update as it stands, as before', async () => {
    const s = await connected()
    const a = peer(7101, { user: { id: 'a', name: 'A', color: '#000001' } })
    const b = peer(7102, { user: { id: 'b', name: 'B', color: '#000002' } })
    // Two clients in one message: passed on re-encoded, with the same clients, clocks and states.
    const pair = new Awareness(new Y.Doc())
    for (const p of [a, b]) pair.meta.set(p.clientID, p.meta.get(p.clientID)!)
    const both = message(encodeAwarenessUpdate(pair, [7101, 7102], new Map([[7101, a.getLocalState()!], [7102, b.getLocalState()!]])))
    const [echo] = await echoOf(both)
    expect(decoded(echo!)).toEqual(decoded(both))
    // A message that removes this session's own state: it answers with its state at a later clock.
    const own = s.awareness!.clientID
    const mine = s.awareness!.meta.get(own)!.clock
    const x = new Awareness(new Y.Doc())
    x.meta.set(own, { clock: mine, lastUpdated: 0 })
    const removal = message(encodeAwarenessUpdate(x, [own], new Map()))
    const [answer] = await echoOf(removal)
    expect(decoded(answer!)).toEqual([[own, mine + 1, s.awareness!.getLocalState()]])
    // An update older than what the session holds changes nothing and is not passed on.
    const stale = message(encodeAwarenessUpdate(a, [7101], new Map([[7101, { user: { id: 'a', name: 'old', color: '#000001' } }]])))
    a.setLocalStateField('pointer', { x: 1, y: 1 })
    await echoOf(message(encodeAwarenessUpdate(a, [7101])))
    expect(await echoOf(stale, false)).toEqual([])
  })

  it.each([
    ['one client', (m: Uint8Array) => m, true],
    ['bytes after the update', (m: Uint8Array) => new Uint8Array([...m, 0]), false],
    ['a sync message', (m: Uint8Array) => new Uint8Array([0, ...m.subarray(1)]), false],
  ] as const)('soleClient: %s', (_n, change, sole) => {
    const a = peer(42, { pointer: { x: 1, y: 2 } })
    const m = change(message(encodeAwarenessUpdate(a, [42])))
    expect(soleClient(m)).toEqual(sole ? { client: 42, clock: a.meta.get(42)!.clock } : null)
  })
})
