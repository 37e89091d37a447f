// A hostile or careless peer against the host's memory and connections: requests that ask for many
// copies of a document, peers that ask and never read, upgrades that never finish, presence floods.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import net from 'node:net'
import { readFileSync, writeFileSync } from 'node:fs'
import * as Y from 'yjs'
import {
  startHost, stopHost, tempOffice, removeOffice, rawPeer, until, sleep, boardRoom, updateMessage, decodeMessage,
  awarenessMessage, decodeAwareness
} from './lib.mjs'

let dir, host
before(async () => { dir = tempOffice(); host = await startHost(dir, ['--handshake-ms', '1500']) })
after(async () => { await stopHost(host); removeOffice(dir) })

let n = 0
const freshBoard = () => boardRoom(`x${String(++n).padStart(9, '0')}`)
const MiB = 1024 * 1024

// The host's resident memory in bytes, and its peak since the last reset.
function memory (pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8')
  const kib = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024
  return { rss: kib('VmRSS'), peak: kib('VmHWM') }
}
// Measures the peak growth of the host's memory while `during` runs (sampled as well, where the
// kernel does not let the peak be reset).
async function peakGrowth (during) {
  const pid = host.child.pid
  let resettable = true
  try { writeFileSync(`/proc/${pid}/clear_refs`, '5') } catch { resettable = false }
  const base = memory(pid).rss
  let sampled = base
  const sampler = setInterval(() => { sampled = Math.max(sampled, memory(pid).rss) }, 5)
  try { await during() } finally { clearInterval(sampler) }
  const now = memory(pid)
  return Math.max(resettable ? now.peak : 0, sampled, now.rss) - base
}

// A board holding one value of `bytes` bytes, and a raw peer on it past its opening messages.
async function boardOf (bytes) {
  const room = freshBoard()
  const writer = rawPeer(host, `/${room}`)
  await writer.open
  const doc = new Y.Doc()
  doc.getMap('objects').set('big', 'x'.repeat(bytes))
  writer.ws.send(updateMessage(Y.encodeStateAsUpdate(doc)))
  await until(() => writer.messages.length >= 2, 'the update echoed')
  const peer = rawPeer(host, `/${room}`)
  await peer.open
  await until(() => peer.messages.length >= 1, 'opening messages')
  return { writer, peer }
}

const isStep2 = (bytes) => { const m = decodeMessage(bytes); return m.type === 0 && m.step === 1 }

test('one message of many sync step 1 requests gets one sync step 2, built once', async () => {
  const { writer, peer } = await boardOf(256 * 1024)
  const k = 20000
  const requests = new Uint8Array(4 * k)
  for (let i = 0; i < k; i++) requests.set([0, 0, 1, 0], 4 * i)
  const opening = peer.messages.length
  const growth = await peakGrowth(async () => {
    peer.ws.send(requests)
    peer.ws.send(new Uint8Array([3]))
    await until(() => peer.messages.length > opening && decodeMessage(peer.messages.at(-1)).type === 1, 'the awareness answer after it')
  })
  const replies = peer.messages.slice(opening)
  assert.equal(replies.filter(isStep2).length, 1, 'one sync step 2 for the whole message')
  assert.ok(isStep2(replies[0]) && replies[0].length > 256 * 1024, 'holding the whole document')
  assert.ok(growth < 40 * MiB, `the host grew by ${(growth / MiB).toFixed(1)} MiB`)
  writer.ws.close(); peer.ws.close()
})

test('a peer that asks again and again without reading holds the host to a bounded queue', async () => {
  const { writer, peer } = await boardOf(MiB)
  peer.ws._socket.pause()
  const growth = await peakGrowth(async () => {
    for (let i = 0; i < 300; i++) peer.ws.send(new Uint8Array([0, 0, 1, 0]))
    await sleep(1500)
  })
  assert.ok(growth < 40 * MiB, `the host grew by ${(growth / MiB).toFixed(1)} MiB`)
  // Once it reads, it gets its answers and the session goes on.
  peer.ws._socket.resume()
  await until(() => peer.messages.slice(1).filter(isStep2).length >= 2, 'answers once it reads')
  writer.ws.close(); peer.ws.close()
})

// Opens a TCP connection that sends half an upgrade request; resolves with how long after its
// connect the host closed it.
function halfUpgrade () {
  return new Promise((resolve) => {
    let connected = Date.now()
    const socket = net.connect(host.port, '127.0.0.1', () => {
      connected = Date.now()
      socket.write(`GET /${freshBoard()} HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nUpgrade: websocket\r\n`)
    })
    socket.on('error', () => {})
    socket.on('close', () => resolve(Date.now() - connected))
  })
}

test('upgrades that never finish are closed after the time limit, and one address has a bounded share', async () => {
  const closes = []
  const all = []
  for (let i = 0; i < 100; i++) all.push(halfUpgrade().then((ms) => closes.push(ms)))
  await until(() => closes.length === 100, 'every half-open upgrade closed')
  // 32 wait out the limit (1.5 s here); the others are refused at once.
  const held = closes.filter((ms) => ms >= 1000).length
  assert.ok(held >= 1 && held <= 32, `closed after (ms): ${closes.sort((a, b) => a - b).join(' ')}`)
  assert.match(host.log, /Refused WebSocket connections from 127\.0\.0\.1: 32 upgrade requests are already in progress/)
  await Promise.all(all)
  // The address's share is free again.
  const peer = rawPeer(host, `/${freshBoard()}`)
  await peer.open
  await until(() => peer.messages.length >= 1, 'opening messages')
  peer.ws.close()
})

test('a peer that announces thousands of presences owns a bounded number, and its leaving is one message', async () => {
  const room = freshBoard()
  const flood = rawPeer(host, `/${room}`)
  const watcher = rawPeer(host, `/${room}`)
  await Promise.all([flood.open, watcher.open])
  await until(() => watcher.messages.length >= 1, 'opening messages')
  const entries = []
  for (let i = 0; i < 5000; i++) entries.push({ client: 1000 + i, clock: 1, state: '{"user":{"name":"ghost"}}' })
  flood.ws.send(awarenessMessage(entries))
  await until(() => watcher.messages.length >= 2, 'the presences at the watcher')
  const added = decodeAwareness(decodeMessage(watcher.messages[1]).payload)
  assert.equal(added.length, 1024)
  assert.deepEqual(added.map((e) => e.client), entries.slice(0, 1024).map((e) => e.client))
  assert.match(host.log, /y-sync: a peer announced more than 1024 awareness clients; the entries of further clients are ignored/)
  flood.ws.close()
  await until(() => watcher.messages.length >= 3, 'the removals at the watcher')
  await sleep(200)
  assert.equal(watcher.messages.length, 3, 'one message for every removal')
  const removed = decodeAwareness(decodeMessage(watcher.messages[2]).payload)
  assert.equal(removed.length, 1024)
  assert.ok(removed.every((e) => e.state === 'null' && e.clock === 2))
  // Nothing of the flood is left for a newcomer.
  const late = rawPeer(host, `/${room}`)
  await late.open
  await until(() => late.messages.length >= 1, 'opening messages')
  await sleep(100)
  assert.equal(late.messages.length, 1, 'sync step 1 alone: no presence left')
  watcher.ws.close(); late.ws.close()
})
