import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import WebSocket, { WebSocketServer } from 'ws'
import * as Y from 'yjs'
import * as encoding from 'lib0/encoding'
import * as decoding from 'lib0/decoding'
import { Awareness, encodeAwarenessUpdate, removeAwarenessStates } from 'y-protocols/awareness'
import { DocSession } from '../app/lib/docSession'
import { soleClient, type Later } from '../app/lib/awarenessEcho'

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

async function connected(later?: Later) {
  const s = new DocSession('office:o/board:b', { awareness: true, WebSocketImpl: WS, later })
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
    await within('the peer\'s state to be applied', () => s.awareness!.getStates().has(7000))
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
    ['one client', (m: Uint8Array) => m, { leaving: false }],
    ['bytes after the update', (m: Uint8Array) => new Uint8Array([...m, 0]), null],
    ['a sync message', (m: Uint8Array) => new Uint8Array([0, ...m.subarray(1)]), null],
    ['one client leaving', (m: Uint8Array, a: Awareness) => (removeAwarenessStates(a, [42], 'left'), message(encodeAwarenessUpdate(a, [42]))), { leaving: true }],
  ] as const)('soleClient: %s', (_n, change, sole) => {
    const a = peer(42, { pointer: { x: 1, y: 2 } })
    const m = change(message(encodeAwarenessUpdate(a, [42])), a)
    expect(soleClient(m)).toEqual(sole ? { client: 42, clock: a.meta.get(42)!.clock, ...sole } : null)
  })
})

describe('a peer\'s states applied once per frame', () => {
  // Frames by hand: the test says when the next one comes.
  function frames() {
    let queued: (() => void)[] = []
    return { later: ((fn) => { queued.push(fn) }) as Later, run() { const q = queued; queued = []; for (const f of q) f() }, get asked() { return queued.length } }
  }
  const pointerAt = (a: Awareness, x: number) => { a.setLocalStateField('pointer', { x, y: 0 }); return message(encodeAwarenessUpdate(a, [a.clientID])) }

  it('passes each message on as it comes and applies the last of a frame\'s once', async () => {
    const f = frames()
    const s = await connected(f.later)
    const a = peer(7201, { user: { id: 'a', name: 'A', color: '#000001' } })
    const changes: number[][] = []
    s.awareness!.on('change', ({ updated, added }: { updated: number[]; added: number[] }) => changes.push([...added, ...updated]))
    const burst = [1, 2, 3].map((x) => pointerAt(a, x))
    // An older message of the same peer than one that waits is neither passed on nor applied.
    const older = burst[0]!
    for (const m of [...burst, older]) socket!.send(m)
    await within('every message of the burst passed on', () => sent.length >= 3)
    await new Promise((r) => setTimeout(r, 100))
    expect(sent).toEqual(burst)
    expect(s.awareness!.getStates().has(7201)).toBe(false)
    expect(f.asked).toBe(1)
    f.run()
    expect(s.awareness!.getStates().get(7201)).toEqual(a.getLocalState())
    expect(changes).toEqual([[7201]])
  })

  it.each([
    ['its leaving', (a: Awareness) => (removeAwarenessStates(a, [a.clientID], 'left'), message(encodeAwarenessUpdate(a, [a.clientID]))), undefined],
    ['a message of two clients', (a: Awareness) => {
      const b = peer(7302, { user: { id: 'b', name: 'B', color: '#000002' } })
      const pair = new Awareness(new Y.Doc())
      for (const p of [a, b]) pair.meta.set(p.clientID, p.meta.get(p.clientID)!)
      a.setLocalStateField('pointer', { x: 9, y: 9 })
      pair.meta.set(a.clientID, a.meta.get(a.clientID)!)
      return message(encodeAwarenessUpdate(pair, [a.clientID, b.clientID], new Map([[a.clientID, a.getLocalState()!], [b.clientID, b.getLocalState()!]])))
    }, { x: 9, y: 9 }],
  ] as const)('applies what waits before %s, which is handled as it stands', async (_n, next, pointer) => {
    const f = frames()
    const s = await connected(f.later)
    const a = peer(7301, { user: { id: 'a', name: 'A', color: '#000001' } })
    socket!.send(pointerAt(a, 1))
    await within('the waiting message passed on', () => sent.length === 1)
    const after = next(a)
    socket!.send(after)
    await within('the next message handled', () => sent.length === 2)
    expect(s.awareness!.getStates().get(7301)?.pointer).toEqual(pointer)
    // The frame after it finds nothing left to apply.
    f.run()
    expect(s.awareness!.getStates().get(7301)?.pointer).toEqual(pointer)
  })

  it('drops what waits when the connection goes', async () => {
    const f = frames()
    const s = await connected(f.later)
    const a = peer(7401, { user: { id: 'a', name: 'A', color: '#000001' } })
    socket!.send(pointerAt(a, 1))
    await within('the waiting message passed on', () => sent.length === 1)
    s.disconnect()
    f.run()
    expect(s.awareness!.getStates().has(7401)).toBe(false)
  })
})
