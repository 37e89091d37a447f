import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import net from 'node:net'
import * as Y from 'yjs'
import {
  startHost, stopHost, tempOffice, removeOffice, rawPeer, until, sleep, boardRoom, indexRoom, OFFICE_ID,
  syncStep1, updateMessage, awarenessMessage, decodeMessage, decodeAwareness, concat, provider, synced, same
} from './lib.mjs'

let dir, host
before(async () => { dir = tempOffice(); host = await startHost(dir) })
after(async () => { await stopHost(host); removeOffice(dir) })

const hex = (b) => Buffer.from(b).toString('hex')
let n = 0
const freshBoard = () => boardRoom(`p${String(++n).padStart(9, '0')}`)

async function opened (path) {
  const peer = rawPeer(host, path)
  await peer.open
  await until(() => peer.messages.length >= 1, 'opening messages')
  return peer
}

test('a foreign Origin gets a bare 403 and no room opens', async () => {
  const answer = await new Promise((resolve, reject) => {
    const socket = net.connect(host.port, '127.0.0.1', () => {
      socket.write(`GET /${indexRoom()} HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nOrigin: http://evil.example.com\r\n` +
        'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n')
    })
    let got = ''
    socket.on('data', (d) => { got += d.toString('latin1') })
    socket.on('end', () => resolve(got))
    socket.on('error', reject)
  })
  assert.equal(answer, 'HTTP/1.1 403 Forbidden\r\n\r\n')
  assert.match(host.log, /Refused a request from a foreign page: Host Some\("127\.0\.0\.1:\d+"\), Origin Some\("http:\/\/evil\.example\.com"\)/)
})

for (const [label, path] of [
  ['another office', `/office:zzzzzzzzzz/board:${'a'.repeat(10)}`],
  ['the bare slash', '/'],
  ['a percent-encoded colon', `/office%3A${OFFICE_ID}/index`],
  ['a malformed board id', `/office:${OFFICE_ID}/board:NOPE`]
]) {
  test(`a room name with ${label} is closed with 4401 office-closed`, async () => {
    const peer = rawPeer(host, path)
    const closed = await peer.closedP
    assert.deepEqual(closed, { code: 4401, reason: 'office-closed' })
    assert.equal(peer.messages.length, 0)
  })
}

test('leading slashes and a query do not change the room', async () => {
  const peer = await opened(`///${indexRoom()}?token=x`)
  assert.equal(hex(peer.messages[0]), '00000100')
  peer.ws.close()
})

test('a new peer of an empty room gets sync step 1 alone; an empty state vector gets the whole document', async () => {
  const room = freshBoard()
  const writer = await opened('/' + room)
  const source = new Y.Doc()
  source.getMap('objects').set('r1', 'one')
  writer.ws.send(updateMessage(Y.encodeStateAsUpdate(source)))
  await until(() => writer.messages.length === 2, 'echo of the update')
  const peer = await opened('/' + room)
  await sleep(100)
  assert.equal(peer.messages.length, 1)
  assert.equal(decodeMessage(peer.messages[0]).step, 0)
  peer.ws.send(new Uint8Array([0, 0, 1, 0]))
  await until(() => peer.messages.some((m) => decodeMessage(m).step === 1), 'sync step 2')
  const reply = decodeMessage(peer.messages.find((m) => decodeMessage(m).step === 1))
  const doc = new Y.Doc()
  Y.applyUpdate(doc, reply.payload)
  assert.equal(doc.getMap('objects').get('r1'), 'one')
  // A state vector that covers the document gets the empty update.
  peer.ws.send(syncStep1(doc))
  await until(() => peer.messages.filter((m) => decodeMessage(m).step === 1).length === 2, 'second sync step 2')
  const again = peer.messages.filter((m) => decodeMessage(m).step === 1)[1]
  assert.equal(hex(decodeMessage(again).payload), '0000')
  writer.ws.close(); peer.ws.close()
})

test('an update and a query awareness in one message: applied, echoed to the sender, one awareness reply', async () => {
  const peer = await opened('/' + freshBoard())
  const doc = new Y.Doc()
  doc.getMap('objects').set('k', 'v')
  const update = Y.encodeStateAsUpdate(doc)
  peer.ws.send(concat(updateMessage(update), new Uint8Array([3])))
  await until(() => peer.messages.length >= 3, 'echo and awareness reply')
  const kinds = peer.messages.slice(1).map((m) => { const d = decodeMessage(m); return d.type === 0 ? `sync${d.step}` : `type${d.type}` })
  assert.deepEqual(kinds.sort(), ['sync2', 'type1'])
  assert.equal(hex(peer.messages.slice(1).find((m) => m[0] === 1)), '010100')
  peer.ws.close()
})

const cases = [
  // [what, payload after the opening, the session goes on, replies expected]
  ['sync step 1 then a complete type-7 message', concat(new Uint8Array([0, 0, 1, 0]), new Uint8Array([7, 0])), false, 0],
  ['sync step 1 then a cut-short type 7', concat(new Uint8Array([0, 0, 1, 0]), new Uint8Array([7])), true, 1],
  ['sync step 1 then a cut-short varbuf', concat(new Uint8Array([0, 0, 1, 0]), new Uint8Array([0, 2, 5, 1])), true, 1],
  ['auth granted then query awareness', new Uint8Array([2, 1, 3]), true, 1],
  ['auth denied with a reason', new Uint8Array([2, 0, 2, 110, 111]), false, 0],
  ['auth denied with an empty reason', new Uint8Array([2, 0, 0]), false, 0],
  ['an empty binary message', new Uint8Array([]), true, 0],
  ['sync sub-type 3', new Uint8Array([0, 3, 0]), false, 0],
  ['a message type above 255', new Uint8Array([0x80, 0x02, 0]), false, 0],
  ['an update that does not decode', new Uint8Array([0, 2, 3, 0xff, 0xff, 0xff]), false, 0]
]
for (const [what, payload, goesOn, replies] of cases) {
  test(`${what}: ${goesOn ? 'the session goes on' : 'the session ends'} with ${replies} repl${replies === 1 ? 'y' : 'ies'}`, async () => {
    const peer = await opened('/' + freshBoard())
    peer.ws.send(payload)
    if (goesOn) {
      // A query awareness after it proves the session still answers, in order.
      peer.ws.send(new Uint8Array([3]))
      await until(() => peer.messages.length === 1 + replies + 1, 'replies')
      assert.equal(hex(peer.messages.at(-1)), '010100')
      if (what.startsWith('sync step 1')) assert.equal(decodeMessage(peer.messages[1]).step, 1)
      assert.equal(peer.closed, null)
      peer.ws.close()
    } else {
      const closed = await peer.closedP
      assert.equal(closed.code, 1006, 'dropped without a close frame')
      assert.equal(peer.messages.length, 1, 'no reply of the failed message')
    }
  })
}

test('an awareness entry with an older clock is not relayed; a renewal with a newer clock is', async () => {
  const room = freshBoard()
  const a = await opened('/' + room)
  const b = await opened('/' + room)
  a.ws.send(awarenessMessage([{ client: 77, clock: 5, state: '{"user":{"name":"A"}}' }]))
  await until(() => b.messages.length === 2, 'first state at b')
  a.ws.send(awarenessMessage([{ client: 77, clock: 4, state: '{"user":{"name":"old"}}' }]))
  a.ws.send(awarenessMessage([{ client: 77, clock: 6, state: '{"user":{"name":"A"}}' }]))
  await until(() => b.messages.length === 3, 'renewal at b')
  assert.deepEqual(decodeAwareness(decodeMessage(b.messages[2]).payload), [{ client: 77, clock: 6, state: '{"user":{"name":"A"}}' }])
  // The sender's disconnect removes its client: null with the clock raised by one.
  a.ws.close()
  await until(() => b.messages.length === 4, 'removal at b')
  assert.deepEqual(decodeAwareness(decodeMessage(b.messages[3]).payload), [{ client: 77, clock: 7, state: 'null' }])
  b.ws.close()
})

test('a client id above 2^53 - 1 goes out with its low 53 bits', async () => {
  const room = freshBoard()
  const a = await opened('/' + room)
  const big = 2n ** 60n + 5n
  const bytes = []
  let v = big
  while (v > 127n) { bytes.push(Number(v & 127n) | 128); v >>= 7n }
  bytes.push(Number(v))
  const state = Buffer.from('{}')
  const update = new Uint8Array([1, ...bytes, 1, state.length, ...state])
  a.ws.send(new Uint8Array([1, update.length, ...update]))
  await until(() => a.messages.length === 2, 'echo')
  assert.deepEqual(decodeAwareness(decodeMessage(a.messages[1]).payload), [{ client: 5, clock: 1, state: '{}' }])
  a.ws.close()
})

// A reader that stops reading while another keeps writing: the live reader never lags; the
// stalled one, once it reads again, lags (logged) and is brought back in step by the host alone,
// without sending anything and without reconnecting. Both a raw peer that never sends sync
// step 1 and a y-websocket provider (which never resyncs on its own).
for (const kind of ['raw peer', 'y-websocket provider']) {
  test(`a ${kind} that stops reading for a while ends with the writer's document, on the same connection`, async () => {
    const room = freshBoard()
    let stalled, socket, doc
    if (kind === 'raw peer') {
      stalled = await opened('/' + room)
      doc = new Y.Doc()
      const apply = (m) => { const d = decodeMessage(m); if (d.type === 0 && d.step !== 0) Y.applyUpdate(doc, d.payload) }
      stalled.messages.forEach(apply)
      stalled.ws.on('message', (data, isBinary) => { if (isBinary) apply(new Uint8Array(data)) })
      socket = stalled.ws._socket
    } else {
      stalled = provider(host, room)
      await synced(stalled)
      doc = stalled.doc
      socket = stalled.ws._socket
    }
    const ws = stalled.ws
    let closes = 0
    ws.on('close', () => { closes++ })
    const reader = provider(host, room)
    const writer = provider(host, room)
    try {
      await Promise.all([synced(reader), synced(writer)])
      const lagsBefore = (host.log.match(/peer lagged/g) || []).length
      socket.pause()
      const big = 'x'.repeat(8192)
      const count = 2000
      // Paced so that the live reader keeps up; the stalled one reads nothing all along.
      for (let i = 0; i < count; i++) {
        writer.doc.getMap('objects').set(`k${i}`, big + i)
        if (i % 100 === 99) await until(() => reader.doc.getMap('objects').size === i + 1, 'reader keeps up')
      }
      assert.equal((host.log.match(/peer lagged/g) || []).length, lagsBefore, 'the live reader never lagged')
      await sleep(200)
      socket.resume()
      await until(() => (host.log.match(/y-sync: peer lagged \d+ broadcast updates/g) || []).length > lagsBefore, 'lag report')
      await until(() => doc.getMap('objects').size === count && same(doc, writer.doc), 'the stalled reader caught up')
      assert.equal(closes, 0, 'no reconnection')
      assert.equal(stalled.ws, ws, 'the same connection')
    } finally {
      reader.destroy(); writer.destroy()
      if (kind === 'raw peer') stalled.ws.close(); else stalled.destroy()
    }
  })
}

test('restarting the server keeps the content', async () => {
  const office = tempOffice()
  let h = await startHost(office)
  const room = boardRoom('r000000001')
  const a = provider(h, room)
  await synced(a)
  a.doc.getMap('objects').set('kept', 'yes')
  a.doc.getText('note:kept').insert(0, 'typed text')
  const probe = rawPeer(h, '/' + room)
  await probe.open
  await until(() => probe.messages.length >= 1, 'probe open')
  // Once a second peer sees the edit, the host has applied it.
  probe.ws.send(new Uint8Array([0, 0, 1, 0]))
  await until(() => probe.messages.some((m) => { const d = decodeMessage(m); if (d.type !== 0 || d.step !== 1) return false; const t = new Y.Doc(); Y.applyUpdate(t, d.payload); return t.getMap('objects').get('kept') === 'yes' }), 'edit at the host')
  a.destroy(); probe.ws.close()
  assert.equal(await stopHost(h), 0)
  h = await startHost(office)
  const b = provider(h, room)
  await synced(b)
  await until(() => b.doc.getMap('objects').get('kept') === 'yes' && b.doc.getText('note:kept').toString() === 'typed text', 'content after restart')
  b.destroy()
  await stopHost(h)
  removeOffice(office)
})
