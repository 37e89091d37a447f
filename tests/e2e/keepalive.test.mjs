// The keepalive of live sessions, with short timings: every session is pinged each period, one
// that answers stays, one that stays silent past the limit is dropped.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import WebSocket from 'ws'
import { startHost, stopHost, tempOffice, removeOffice, until, boardRoom } from './lib.mjs'

const PERIOD = 150
const SILENCE = 500

let dir, host
before(async () => { dir = tempOffice(); host = await startHost(dir, ['--keepalive-ms', String(PERIOD), '--silence-ms', String(SILENCE)]) })
after(async () => { await stopHost(host); removeOffice(dir) })

// A peer that records when it was pinged and when it was closed; `answers` sends the pongs.
function peer (room, answers) {
  const ws = new WebSocket(`${host.url}/${room}`, { autoPong: answers })
  const p = { ws, opened: 0, pings: [], closedAt: 0 }
  ws.on('open', () => { p.opened = Date.now() })
  ws.on('ping', () => p.pings.push(Date.now()))
  ws.on('close', () => { p.closedAt = Date.now() })
  ws.on('error', () => {})
  return p
}

test('peers of one room and of others are pinged each period from their own start; a silent one is dropped', async () => {
  const talking = [peer(boardRoom('k000000001'), true), peer(boardRoom('k000000002'), true)]
  await until(() => talking.every((p) => p.opened), 'the answering peers open')
  // A second peer of the first room, joined later: its pings keep to its own start.
  await new Promise((resolve) => setTimeout(resolve, PERIOD / 3))
  const silent = peer(boardRoom('k000000001'), false)
  await until(() => silent.closedAt !== 0, 'the silent peer dropped')

  const silentFor = silent.closedAt - silent.opened
  assert.ok(silentFor >= SILENCE, `dropped after ${silentFor} ms, before the silence limit`)
  assert.ok(silentFor < SILENCE + 4 * PERIOD + 1000, `dropped only after ${silentFor} ms`)
  assert.ok(silent.pings.length >= 2, `the silent peer got ${silent.pings.length} pings first`)
  await until(() => host.log.includes('WS peer silent for'), 'the drop logged')

  await until(() => talking.every((p) => p.pings.length >= 6), 'six pings each')
  for (const [i, p] of talking.entries()) {
    assert.equal(p.closedAt, 0, `answering peer ${i} was dropped`)
    const gaps = p.pings.map((t, k) => t - (k === 0 ? p.opened : p.pings[k - 1]))
    // Timer and event-loop jitter allowed; no ping comes clearly early.
    assert.ok(gaps.every((g) => g >= PERIOD - 20), `ping gaps of peer ${i}: ${gaps}`)
    p.ws.close()
  }
})
