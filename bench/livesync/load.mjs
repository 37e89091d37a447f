// Load generator for the live-sync server and the npm server it is compared with, on loopback.
// Usage: node load.mjs tavrin|npm [--quick]   (TAVRIN_TEST_HOST names the test host for "tavrin")
// Environment: ONLY=memory|relay|latency, RELAY_WINDOW, LAT_PERIOD_MS, LAT_PROCS.
import { spawn, fork } from 'node:child_process'
import { readFileSync, mkdtempSync, rmSync } from 'node:fs'
import { gunzipSync } from 'node:zlib'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import WebSocket from 'ws'
import * as Y from 'yjs'
import * as encoding from 'lib0/encoding'

const here = dirname(fileURLToPath(import.meta.url))
const kind = process.argv[2]
const quick = process.argv.includes('--quick')
const TRACE_UPDATES = quick ? 2000 : 20000
const LAT_SECONDS = quick ? 3 : 10
const OFFICE = 'benchoffic'
const CLK_TCK = 100
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function startServer () {
  return new Promise((resolve, reject) => {
    let child, dir
    if (kind === 'tavrin') {
      dir = mkdtempSync(join(tmpdir(), 'tavrin-bench-'))
      child = spawn(process.env.TAVRIN_TEST_HOST, ['--office', dir, '--office-id', OFFICE, '--threads', process.env.TAVRIN_THREADS || '2'], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, RUST_LOG: 'warn' } })
    } else {
      child = spawn(process.execPath, [join(here, 'node_modules/@y/websocket-server/src/server.js')], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOST: '127.0.0.1', PORT: '41234' } })
    }
    let out = ''
    const onData = (d) => {
      out += d.toString()
      const m = out.match(/PORT (\d+)/) || out.match(/on port (\d+)/)
      if (m) resolve({ child, dir, port: Number(m[1]) })
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', () => {})
    child.on('exit', (code) => reject(new Error(`server exited ${code}: ${out}`)))
  })
}

function cpuTicks (pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
  return Number(f[11]) + Number(f[12])
}
function rssKiB (pid) {
  return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1])
}

let server
const roomPath = (name) => `/office:${OFFICE}/board:${name}`
function connect (path) {
  const ws = new WebSocket(`ws://127.0.0.1:${server.port}${path}`)
  ws.binaryType = 'nodebuffer'
  const c = { ws, first: null }
  c.first = new Promise((resolve, reject) => { ws.once('message', resolve); ws.once('error', reject) })
  return c
}
const msg = (f) => { const e = encoding.createEncoder(); f(e); return encoding.toUint8Array(e) }
const updateMsg = (u) => msg((e) => { encoding.writeVarUint(e, 0); encoding.writeVarUint(e, 2); encoding.writeVarUint8Array(e, u) })
function awarenessMsg (client, clock, state) {
  const u = msg((e) => { encoding.writeVarUint(e, 1); encoding.writeVarUint(e, client); encoding.writeVarUint(e, clock); encoding.writeVarString(e, state) })
  return msg((e) => { encoding.writeVarUint(e, 1); encoding.writeVarUint8Array(e, u) })
}

function traceUpdates (n) {
  const trace = JSON.parse(gunzipSync(readFileSync('/work/shared/data/yjs/editing-trace-b4.json.gz')))
  const doc = new Y.Doc()
  const text = doc.getText('text')
  const out = []
  doc.on('update', (u) => out.push(updateMsg(u)))
  for (const txn of trace.txns.slice(0, n)) {
    for (const [pos, del, ins] of txn.patches) {
      doc.transact(() => { if (del) text.delete(pos, del); if (ins) text.insert(pos, ins) })
    }
  }
  return out
}

// The writer keeps at most WINDOW updates ahead of the slowest reader: a server that drops what a
// slow reader cannot take (ours reports a lag) and one that buffers without bound (npm) then get
// the same load, as fast as the readers take it.
const WINDOW = Number(process.env.RELAY_WINDOW || 512)

async function relay (updates, readers) {
  const room = roomPath(`r${String(readers).padStart(9, '0')}`)
  const rs = Array.from({ length: readers }, () => connect(room))
  const writer = connect(room)
  await Promise.all([...rs, writer].map((c) => c.first))
  const got = new Array(readers).fill(0)
  let slowest = 0
  let wake = null
  let done = 0
  const finished = new Promise((resolve) => {
    rs.forEach((r, i) => {
      r.ws.on('message', (d) => {
        if (d[0] !== 0 || d[1] !== 2) return
        const n = ++got[i]
        if (n === updates.length && ++done === readers) resolve()
        if (n - 1 === slowest) {
          slowest = Math.min(...got)
          if (wake) { const w = wake; wake = null; w() }
        }
      })
    })
  })
  const cpu0 = cpuTicks(server.child.pid)
  const t0 = process.hrtime.bigint()
  for (let i = 0; i < updates.length; i++) {
    while (i - slowest >= WINDOW) await new Promise((resolve) => { wake = resolve })
    writer.ws.send(updates[i])
  }
  await finished
  const secs = Number(process.hrtime.bigint() - t0) / 1e9
  const cpu = (cpuTicks(server.child.pid) - cpu0) / CLK_TCK
  for (const c of [...rs, writer]) c.ws.terminate()
  return { readers, updates: updates.length, seconds: +secs.toFixed(3), updatesPerSec: Math.round(updates.length / secs),
    cpuUsPerUpdate: +(cpu * 1e6 / updates.length).toFixed(1), cpuUsPerDelivery: +(cpu * 1e6 / (updates.length * readers)).toFixed(2) }
}

// The latency phase runs its clients in LAT_PROCS worker processes (whole rooms each), so that the
// load generator's own CPU does not limit what it measures. Every sample is taken in the process
// that both sent and received the message.
const LAT_ROOMS = 100
const LAT_PER_ROOM = 5
const LAT_PERIOD = Number(process.env.LAT_PERIOD_MS || 250)
const LAT_PROCS = Math.max(1, Math.min(16, Number(process.env.LAT_PROCS || 4)))
const LAT_WARMUP_MS = 1000

async function latencyWorker (port, rooms) {
  server = { port }
  const clients = []
  for (const r of rooms) {
    for (let i = 0; i < LAT_PER_ROOM; i++) clients.push({ id: r * LAT_PER_ROOM + i, conn: connect(roomPath(`l${String(r).padStart(9, '0')}`)) })
  }
  await Promise.all(clients.map((c) => c.conn.first))
  const sent = new Map()
  const samples = []
  let measuring = false
  for (const c of clients) {
    c.doc = new Y.Doc()
    c.clock = 0
    c.conn.ws.on('message', (d) => {
      const s = d.toString('latin1')
      const re = /T(\d+)x(\d+)e/g
      let m
      while ((m = re.exec(s))) {
        if (Number(m[1]) === c.id) continue
        const at = sent.get(m[0])
        if (at !== undefined && measuring) samples.push(Number(process.hrtime.bigint() - at) / 1e6)
      }
    })
  }
  process.send({ ready: true })
  const { seconds } = await new Promise((resolve) => process.once('message', resolve))
  let seq = 0
  const tick = () => {
    for (const c of clients) {
      const edit = `T${c.id}x${++seq}e`
      const pres = `T${c.id}x${++seq}e`
      let u
      c.doc.once('update', (x) => { u = x })
      c.doc.getMap('objects').set('pointer', edit)
      const now = process.hrtime.bigint()
      sent.set(edit, now); sent.set(pres, now)
      c.conn.ws.send(updateMsg(u))
      c.conn.ws.send(awarenessMsg(c.id + 1000, ++c.clock, `{"user":{"name":"u${c.id}"},"pointer":"${pres}"}`))
    }
  }
  const timer = setInterval(tick, LAT_PERIOD)
  await sleep(LAT_WARMUP_MS)
  measuring = true
  await sleep(seconds * 1000)
  measuring = false
  clearInterval(timer)
  await sleep(300)
  for (const c of clients) c.conn.ws.terminate()
  // Sent before the worker exits: a large message is still queued when send() returns.
  await new Promise((resolve) => process.send({ samples }, resolve))
}

async function latency () {
  const workers = []
  for (let k = 0; k < LAT_PROCS; k++) {
    const rooms = []
    for (let r = k; r < LAT_ROOMS; r += LAT_PROCS) rooms.push(r)
    const child = fork(fileURLToPath(import.meta.url), ['latency-worker', String(server.port), rooms.join(',')], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] })
    const ready = new Promise((resolve, reject) => { child.once('message', resolve); child.once('exit', (code) => reject(new Error(`worker exited ${code}`))) })
    workers.push({ child, ready })
  }
  await Promise.all(workers.map((w) => w.ready))
  const results = workers.map((w) => new Promise((resolve) => w.child.once('message', resolve)))
  for (const w of workers) w.child.send({ seconds: LAT_SECONDS })
  await sleep(LAT_WARMUP_MS)
  const cpu0 = cpuTicks(server.child.pid)
  await sleep(LAT_SECONDS * 1000)
  const cpu = (cpuTicks(server.child.pid) - cpu0) / CLK_TCK
  const done = await Promise.race([Promise.all(results), sleep(30000).then(() => null)])
  for (const w of workers) w.child.kill()
  if (!done) throw new Error('a latency worker did not report')
  const samples = done.flatMap((r) => r.samples)
  samples.sort((a, b) => a - b)
  const q = (p) => +samples[Math.min(samples.length - 1, Math.floor(p * samples.length))].toFixed(2)
  return { rooms: LAT_ROOMS, clientsPerRoom: LAT_PER_ROOM, processes: LAT_PROCS, messagesPerClientPerSec: 2 * 1000 / LAT_PERIOD, samples: samples.length, p50ms: q(0.5), p99ms: q(0.99), serverCpuPercent: +(cpu * 100 / LAT_SECONDS).toFixed(1) }
}

async function memory () {
  const N = Number(process.env.MEM_ROOMS) || (quick ? 50 : 200)
  const settle = Number(process.env.MEM_SETTLE_MS || 12000)
  const rooms = []
  const openRooms = async () => {
    for (let r = rooms.length, end = rooms.length + N; r < end; r++) {
      const c = connect(roomPath(`m${String(r).padStart(9, '0')}`))
      await c.first
      const d = new Y.Doc()
      let u
      d.once('update', (x) => { u = x })
      d.getMap('objects').set('note', `room ${r}`)
      c.ws.send(updateMsg(u))
      rooms.push(c)
    }
    // Idle rooms: long enough for a host to let go of what it keeps only while a room is in use.
    await sleep(settle)
    return rssKiB(server.child.pid)
  }
  await sleep(500)
  const base = rssKiB(server.child.pid)
  // The first batch also pays what a server loads once (code, caches, heap reserves); the
  // second batch's growth is what a room costs.
  const first = await openRooms()
  const second = await openRooms()
  const conns = []
  for (let i = 0; i < N; i++) { const c = connect(roomPath('m000000000')); await c.first; conns.push(c) }
  await sleep(2000)
  const withConns = rssKiB(server.child.pid)
  for (const c of [...rooms, ...conns]) c.ws.terminate()
  return {
    idleRoomsPerBatch: N,
    kibPerRoomWithItsConnection: +((second - first) / N).toFixed(1),
    kibPerRoomOfFirstBatch: +((first - base) / N).toFixed(1),
    kibPerExtraIdleConnection: +((withConns - second) / N).toFixed(1),
    rssBaseKiB: base
  }
}

if (kind === 'latency-worker') {
  await latencyWorker(Number(process.argv[3]), process.argv[4].split(',').map(Number))
  process.exit(0)
}

server = await startServer()
const only = process.env.ONLY
const results = { server: kind, relay: [] }
if (!only || only === 'memory') results.memory = await memory()
if (!only || only === 'relay') {
  const updates = traceUpdates(TRACE_UPDATES)
  for (const readers of [1, 10, 50]) results.relay.push(await relay(updates, readers))
}
if (!only || only === 'latency') results.latency = await latency()
console.log(JSON.stringify(results, null, 2))
const exited = new Promise((resolve) => server.child.once('exit', resolve))
server.child.kill('SIGTERM')
// The host folds every open room on its way out: remove the office once it is gone.
if (server.dir) { await exited; rmSync(server.dir, { recursive: true, force: true }) }
process.exit(0)
