// The WebSocket framing of a live session: control frames, fragments and broken frames.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import * as Y from 'yjs'
import { startHost, stopHost, tempOffice, removeOffice, rawPeer, until, boardRoom, syncStep1, decodeMessage } from './lib.mjs'

let dir, host
before(async () => { dir = tempOffice(); host = await startHost(dir) })
after(async () => { await stopHost(host); removeOffice(dir) })

let n = 0
const freshBoard = () => boardRoom(`f${String(++n).padStart(9, '0')}`)

async function opened () {
  const peer = rawPeer(host, `/${freshBoard()}`)
  await peer.open
  await until(() => peer.messages.length >= 1, 'opening messages')
  return peer
}

// A masked client frame written straight to the socket, past the client library's own checks.
function rawFrame (first, payload, masked = true) {
  const mask = [0x11, 0x22, 0x33, 0x44]
  const head = [first, (masked ? 0x80 : 0) | payload.length]
  const body = payload.map((b, i) => (masked ? b ^ mask[i & 3] : b))
  return Buffer.from([...head, ...(masked ? mask : []), ...body])
}

const stepOf = (bytes) => { const m = decodeMessage(bytes); return [m.type, m.step] }

async function answersSyncStep1 (peer) {
  const before = peer.messages.length
  peer.ws.send(syncStep1(new Y.Doc()))
  await until(() => peer.messages.length > before, 'sync step 2')
  assert.deepEqual(stepOf(peer.messages[before]), [0, 1], 'sync step 2')
}

test('a ping is answered with a pong of the same payload and the session goes on', async () => {
  const peer = await opened()
  const pong = new Promise((resolve) => peer.ws.once('pong', (data) => resolve(data.toString())))
  peer.ws.ping('are you there')
  assert.equal(await pong, 'are you there')
  await answersSyncStep1(peer)
  peer.ws.close()
})

test('a message in fragments is handled as one', async () => {
  const peer = await opened()
  const step1 = syncStep1(new Y.Doc())
  const before = peer.messages.length
  peer.ws.send(step1.subarray(0, 2), { binary: true, fin: false })
  peer.ws.send(step1.subarray(2), { binary: true, fin: true })
  await until(() => peer.messages.length > before, 'sync step 2')
  assert.deepEqual(stepOf(peer.messages[before]), [0, 1], 'sync step 2')
  peer.ws.close()
})

test('a close is answered with the same code', async () => {
  const peer = await opened()
  peer.ws.close(4000, 'bye')
  assert.equal((await peer.closedP).code, 4000)
})

for (const [what, frame, code] of [
  ['an unmasked frame', rawFrame(0x82, [0], false), 1002],
  ['a reserved opcode', rawFrame(0x83, [0]), 1002],
  ['a ping of two fragments', rawFrame(0x09, [1]), 1002],
  ['text that is not UTF-8', rawFrame(0x81, [0xc3, 0x28]), 1007]
]) {
  test(`${what} ends the session with close ${code}`, async () => {
    const peer = await opened()
    peer.ws._socket.write(frame)
    assert.equal((await peer.closedP).code, code)
  })
}
