// A hostile or careless peer against the host's memory: requests that ask for many copies of a
// document, peers that ask and never read.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import * as Y from 'yjs'
import {
  startHost, stopHost, tempOffice, removeOffice, rawPeer, until, sleep, boardRoom, updateMessage, decodeMessage
} from './lib.mjs'

let dir, host
before(async () => { dir = tempOffice(); host = await startHost(dir) })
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
