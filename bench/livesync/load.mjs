// Load generator for the live-sync server and the npm server it is compared with, on loopback.
// Usage: node load.mjs serve|tavrin|npm [--quick]
//   serve:  `tavrin serve` as users start it (TAVRIN_SERVE names the executable): default options
//           and threads, info logging, a new office; only the ports are its own
//   tavrin: the test host (TAVRIN_TEST_HOST), a tuned variant: TAVRIN_THREADS threads, warn logging
//   npm:    the y-websocket server
// Environment: ONLY=memory|relay|burst|latency, RELAY_UPDATES, RELAY_WINDOW, RELAY_READERS (1,10,50), BURST_UPDATES, BURST_PROCS, LAT_PERIOD_MS,
// LAT_PROCS, MEM_ROOMS, MEM_SETTLE_MS, MEM_REST_MS, MEM_RECORDS (a board of that many records in each idle room).
import { spawn, fork } from 'node:child_process'
import { readFileSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { gunzipSync } from 'node:zlib'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import WebSocket from 'ws'
import * as Y from 'yjs'
import * as encoding from 'lib0/encoding'
import * as decoding from 'lib0/decoding'

const here = dirname(fileURLToPath(import.meta.url))
const kind = process.argv[2]
const quick = process.argv.includes('--quick')
const TRACE_UPDATES = Number(process.env.RELAY_UPDATES || (quick ? 2000 : 100000))
const LAT_SECONDS = quick ? 3 : 10
let OFFICE = 'benchoffic'
const CLK_TCK = 100
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function startServer () {
  return new Promise((resolve, reject) => {
    let child, dir
    if (kind === 'serve') {
      dir = mkdtempSync(join(tmpdir(), 'tavrin-bench-'))
      // The packaged web root sits beside an installed executable; a build has none, so the bench
      // names an empty one (the WebSocket side never reads it).
      mkdirSync(join(dir, 'web'))
      writeFileSync(join(dir, 'web', '200.html'), '<!doctype html>')
      child = spawn(process.env.TAVRIN_SERVE, ['serve', '--office', join(dir, 'office'), '--create', '--ws-port', '0', '--http-port', '0', '--web-root', join(dir, 'web'), '--print-ready'], { stdio: ['ignore', 'pipe', 'pipe'] })
    } else if (kind === 'tavrin') {
      dir = mkdtempSync(join(tmpdir(), 'tavrin-bench-'))
      child = spawn(process.env.TAVRIN_TEST_HOST, ['--office', dir, '--office-id', OFFICE, '--threads', process.env.TAVRIN_THREADS || '2'], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, RUST_LOG: 'warn' } })
    } else {
      child = spawn(process.execPath, [join(here, 'node_modules/@y/websocket-server/src/server.js')], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOST: '127.0.0.1', PORT: process.env.NPM_PORT || '41234' } })
    }
    let out = ''
    const onData = (d) => {
      out += d.toString()
      const ready = out.match(/TAVRIN_HOST_SERVICES_READY (\{.*\})/)
      if (ready) {
        const j = JSON.parse(ready[1])
        OFFICE = j.officeId
        return resolve({ child, dir, port: j.wsPort })
      }
      const m = out.match(/PORT (\d+)/) || out.match(/on port (\d+)/)
      if (m) resolve({ child, dir, port: Number(m[1]) })
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', (d) => { lagLines += (d.toString().match(/peer lagged/g) || []).length })
    child.on('exit', (code) => reject(new Error(`server exited ${code}: ${out}`)))
  })
}

function cpuTicks (pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
  return Number(f[11]) + Number(f[12])
}
function statusKiB (pid, field) {
  return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1])
}
const rssKiB = (pid) => statusKiB(pid, 'VmRSS')

let server
let lagLines = 0
const roomPath = (name) => `/office:${OFFICE}/board:${name}`
function connect (path) {
  const ws = new WebSocket(`ws://127.0.0.1:${server.port}${path}`)
  ws.binaryType = 'nodebuffer'
  const c = { ws, first: null }
  c.first = new Promise((resolve, reject) => { ws.once('message', resolve); ws.once('error', reject) })
  return c
}
// Connections opened a few at a time: a host admits only so many handshakes at once from one
// address (ours 32).
async function connectAll (paths, batch = 16) {
  const out = []
  for (let i = 0; i < paths.length; i += batch) {
    const cs = paths.slice(i, i + batch).map(connect)
    await Promise.all(cs.map((c) => c.first))
    out.push(...cs)
  }
  return out
}
const msg = (f) => { const e = encoding.createEncoder(); f(e); return encoding.toUint8Array(e) }
const updateMsg = (u) => msg((e) => { encoding.writeVarUint(e, 0); encoding.writeVarUint(e, 2); encoding.writeVarUint8Array(e, u) })
function awarenessMsg (client, clock, state) {
  const u = msg((e) => { encoding.writeVarUint(e, 1); encoding.writeVarUint(e, client); encoding.writeVarUint(e, clock); encoding.writeVarString(e, state) })
  return msg((e) => { encoding.writeVarUint(e, 1); encoding.writeVarUint8Array(e, u) })
}

function traceUpdates (n, withDoc = false) {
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
  return withDoc ? { updates: out, doc } : out
}

// The unpaced burst: one writer sends BURST_UPDATES trace updates as fast as its socket takes
// them; every reader applies what it receives to a document of its own, and is done once that
// document's text is the writer's. The readers run in BURST_PROCS worker processes so that the
// generator's own CPU does not hold them back. A reader not done within BURST_LIMIT_MS counts as
// not reached.
const BURST_UPDATES = Number(process.env.BURST_UPDATES || (quick ? 5000 : 100000))
const BURST_PROCS = Math.max(1, Math.min(16, Number(process.env.BURST_PROCS || 4)))
const BURST_LIMIT_MS = Number(process.env.BURST_LIMIT_MS || 120000)

async function burstWorker (port, room, readers) {
  server = { port }
  const conns = await connectAll(Array.from({ length: readers }, () => room), 4)
  let target = null
  let t0 = 0
  const done = new Array(readers).fill(null)
  let left = readers
  let report = null
  const check = (i, doc) => {
    if (done[i] !== null || target === null) return
    if (doc.getText('text').length !== target.length || doc.getText('text').toString() !== target) return
    done[i] = Date.now() - t0
    if (--left === 0 && report) report()
  }
  conns.forEach((c, i) => {
    const doc = new Y.Doc()
    c.messages = 0
    c.ws.on('message', (d) => {
      c.messages++
      const dec = decoding.createDecoder(d)
      if (decoding.readVarUint(dec) !== 0) return
      if (decoding.readVarUint(dec) === 0) return
      Y.applyUpdate(doc, decoding.readVarUint8Array(dec))
      check(i, doc)
    })
    c.doc = doc
  })
  process.send({ ready: true })
  const start = await new Promise((resolve) => process.once('message', resolve))
  target = start.text
  t0 = start.t0
  conns.forEach((c, i) => check(i, c.doc))
  if (left !== 0) await Promise.race([new Promise((resolve) => { report = resolve }), sleep(BURST_LIMIT_MS)])
  const messages = conns.map((c) => c.messages)
  for (const c of conns) c.ws.terminate()
  await new Promise((resolve) => process.send({ done, messages }, resolve))
}

async function burst (trace, readers) {
  const room = roomPath(`b${String(readers).padStart(9, '0')}`)
  const procs = Math.min(BURST_PROCS, readers)
  const workers = []
  for (let k = 0; k < procs; k++) {
    const share = Math.floor(readers / procs) + (k < readers % procs ? 1 : 0)
    const child = fork(fileURLToPath(import.meta.url), ['burst-worker', String(server.port), room, OFFICE, String(share)], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] })
    const ready = new Promise((resolve, reject) => { child.once('message', resolve); child.once('exit', (code) => reject(new Error(`worker exited ${code}`))) })
    workers.push({ child, ready })
  }
  await Promise.all(workers.map((w) => w.ready))
  const writer = connect(room)
  await writer.first
  const text = trace.doc.getText('text').toString()
  const results = workers.map((w) => new Promise((resolve) => w.child.once('message', resolve)))
  const lags0 = lagLines
  const cpu0 = cpuTicks(server.child.pid)
  const t0 = Date.now()
  for (const w of workers) w.child.send({ text, t0 })
  for (const u of trace.updates) writer.ws.send(u)
  const got = await Promise.race([Promise.all(results), sleep(BURST_LIMIT_MS + 30000).then(() => null)])
  const cpu = (cpuTicks(server.child.pid) - cpu0) / CLK_TCK
  writer.ws.terminate()
  for (const w of workers) w.child.kill()
  if (!got) throw new Error('a burst worker did not report')
  const times = got.flatMap((r) => r.done)
  const reached = times.filter((t) => t !== null)
  const messages = got.flatMap((r) => r.messages)
  return { readers, updates: trace.updates.length, readersReached: reached.length,
    lastReaderSeconds: reached.length === readers ? +(Math.max(...reached) / 1000).toFixed(2) : null,
    firstReaderSeconds: reached.length ? +(Math.min(...reached) / 1000).toFixed(2) : null,
    messagesPerReader: Math.round(messages.reduce((a, b) => a + b, 0) / readers),
    lagLines: lagLines - lags0, serverCpuSeconds: +cpu.toFixed(2) }
}

// The writer keeps at most WINDOW updates ahead of the slowest reader: a server that drops what a
// slow reader cannot take (ours reports a lag) and one that buffers without bound (npm) then get
// the same load, as fast as the readers take it.
const WINDOW = Number(process.env.RELAY_WINDOW || 512)

async function relay (updates, readers) {
  const room = roomPath(`r${String(readers).padStart(9, '0')}`)
  const rs = await connectAll(Array.from({ length: readers }, () => room))
  const writer = connect(room)
  await writer.first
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
  const lags0 = lagLines
  const cpu0 = cpuTicks(server.child.pid)
  const t0 = process.hrtime.bigint()
  let stuck = false
  const limit = sleep(120000).then(() => { stuck = true; if (wake) wake() })
  for (let i = 0; i < updates.length && !stuck; i++) {
    while (i - slowest >= WINDOW && !stuck) await new Promise((resolve) => { wake = resolve })
    writer.ws.send(updates[i])
  }
  await Promise.race([finished, limit])
  const secs = Number(process.hrtime.bigint() - t0) / 1e9
  const cpu = (cpuTicks(server.child.pid) - cpu0) / CLK_TCK
  for (const c of [...rs, writer]) c.ws.terminate()
  return { readers, updates: updates.length, complete: !stuck, lagLines: lagLines - lags0, seconds: +secs.toFixed(3), updatesPerSec: Math.round(updates.length / secs),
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
    for (let i = 0; i < LAT_PER_ROOM; i++) clients.push({ id: r * LAT_PER_ROOM + i, path: roomPath(`l${String(r).padStart(9, '0')}`) })
  }
  // The workers connect at the same time: a few each at once.
  const conns = await connectAll(clients.map((c) => c.path), 4)
  clients.forEach((c, i) => { c.conn = conns[i] })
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
    const child = fork(fileURLToPath(import.meta.url), ['latency-worker', String(server.port), rooms.join(','), OFFICE], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] })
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

// A board of `records` notes (seven fields and a text each) and a thread for every second one.
function fillBoard (d, records, r) {
  const objects = d.getMap('objects')
  for (let k = 0; k < records; k++) {
    const m = new Y.Map()
    objects.set(`rec${k}`, m)
    for (const [key, value] of [['kind', 'note'], ['x', k * 220], ['y', (k % 7) * 160], ['w', 200], ['h', 140], ['color', 'yellow']]) m.set(key, value)
    const text = new Y.Text()
    m.set('text', text)
    text.insert(0, `Record ${k} of room ${r}: a few words of text`)
  }
  const threads = d.getArray('threads')
  for (let k = 0; k + 1 < records; k += 2) threads.push([{ from: `rec${k}`, to: `rec${k + 1}`, color: 'red' }])
}

const median = (xs) => { const v = [...xs].sort((a, b) => a - b); const m = v.length >> 1; return v.length % 2 ? v[m] : +((v[m - 1] + v[m]) / 2).toFixed(1) }

// Each batch after the first: its growth over the batch before (settled, and at rest when measured),
// per room, and the median of those.
function batchGrowth (runs, rested, perRoom) {
  const settled = runs.slice(1).map((b, i) => perRoom(b.settled - runs[i].rested))
  const atRest = runs.slice(1).map((b, i) => perRoom(b.rested - runs[i].rested))
  return {
    kibPerRoomByBatch: settled,
    kibPerRoomMedian: median(settled),
    ...(rested ? { kibPerRoomAtRestByBatch: atRest, kibPerRoomAtRestMedian: median(atRest) } : {})
  }
}

// The server's resident size once it is quiet: its CPU time has grown by at most 1 % of a
// `windowMs` window (at most `limitMs` of waiting; `quiet` says whether it got there), then the
// median of `count` samples `apartMs` apart.
async function quietRss (pid, windowMs = 2000, limitMs = 60000, count = 5, apartMs = 1000) {
  const t0 = Date.now()
  let quiet = false
  while (!quiet && Date.now() - t0 < limitMs) {
    const c0 = cpuTicks(pid)
    await sleep(windowMs)
    quiet = cpuTicks(pid) - c0 <= windowMs / 1000
  }
  const samples = []
  for (let i = 0; i < count; i++) { if (i) await sleep(apartMs); samples.push(rssKiB(pid)) }
  return { kib: median(samples), samples, quiet, waitedSeconds: Math.round((Date.now() - t0) / 1000) }
}

// Idle rooms, each with one connection and one change (a board of `records` records when asked);
// addRooms opens `count` more.
function roomOpener (records) {
  const rooms = []
  const addRooms = async (count) => {
    for (let r = rooms.length, end = rooms.length + count; r < end; r++) {
      const c = connect(roomPath(`m${String(r).padStart(9, '0')}`))
      await c.first
      const d = new Y.Doc()
      let u
      d.once('update', (x) => { u = x })
      if (records === 0) d.getMap('objects').set('note', `room ${r}`)
      else d.transact(() => fillBoard(d, records, r))
      c.ws.send(updateMsg(u))
      rooms.push(c)
    }
  }
  return { rooms, addRooms }
}

async function memory () {
  const N = Number(process.env.MEM_ROOMS) || (quick ? 50 : 200)
  const records = Number(process.env.MEM_RECORDS || 0)
  // Settled: after 12 s our idle databases are still closing and the Node server has not collected
  // yet; by 30 s both have settled, and no room's snapshot (due after 120 s) has started.
  const settle = Number(process.env.MEM_SETTLE_MS || 30000)
  // At rest: past the snapshot that follows a room's last change by 120 s, and the close of the
  // database it opened (10 s later). 0: not measured.
  const rest = Number(process.env.MEM_REST_MS ?? 150000)
  const pid = server.child.pid
  const { rooms, addRooms } = roomOpener(records)
  const openRooms = async () => {
    await addRooms(N)
    // Idle rooms: long enough for a host to let go of what it keeps only while a room is in use.
    await sleep(settle)
    const settled = rssKiB(pid)
    if (rest > settle) await sleep(rest - settle)
    return { settled, rested: rest > settle ? rssKiB(pid) : settled }
  }
  await sleep(500)
  const base = rssKiB(pid)
  // The first batch also pays what a server loads once (code, caches, heap reserves); the
  // second batch's growth is what a room costs. With MEM_BATCHES above 2, each later batch's
  // growth too: a batch may reuse pages an earlier one freed, so their median is steadier.
  const batches = Math.max(2, Number(process.env.MEM_BATCHES || 2))
  const first = await openRooms()
  const second = await openRooms()
  const later = [second]
  for (let b = 2; b < batches; b++) later.push(await openRooms())
  const conns = []
  for (let i = 0; i < N; i++) { const c = connect(roomPath('m000000000')); await c.first; conns.push(c) }
  await sleep(2000)
  const withConns = rssKiB(pid)
  for (const c of conns) c.ws.terminate()
  const peak = statusKiB(pid, 'VmHWM')
  const resident = await residentPerRoom(pid, addRooms)
  for (const c of rooms) c.ws.terminate()
  const perRoom = (kib) => +(kib / N).toFixed(1)
  return {
    idleRoomsPerBatch: N,
    recordsPerRoom: records,
    // The second batch's growth over the first batch at rest.
    kibPerRoomWithItsConnection: perRoom(second.settled - first.rested),
    ...(rest > settle ? { kibPerRoomAtRest: perRoom(second.rested - first.rested), restSeconds: rest / 1000 } : {}),
    kibPerRoomOfFirstBatch: perRoom(first.settled - base),
    kibPerExtraIdleConnection: perRoom(withConns - later.at(-1).rested),
    ...(batches > 2 ? batchGrowth([first, ...later], rest > settle, perRoom) : {}),
    ...(resident ? { resident } : {}),
    rssBaseKiB: base,
    // The highest resident size the server reached (VmHWM), over the base: what the batches'
    // transient allocations took at their peak.
    rssPeakOverBaseKiB: peak - base
  }
}

// The resident cost of an idle room, read the same way from any server: the slope of the server's
// RSS over rooms while up to MEM_RESIDENT_ROOMS (2,000) more rooms open on top of the batches above,
// MEM_RESIDENT_GROUP (250) at a time. After each group: 11 s from its last change (our host closes
// an unused room's database after 10 s), then until the server is quiet, then the median of three
// samples; the next group follows at once. So every sample sees the same state: the groups' databases
// closed and, since no group starts later than MEM_RESIDENT_SPAN_MS (100,000 ms) after the first,
// no room's snapshot fold begun (120 s after its change). A difference of two samples reads how
// many freed pages the new rooms happened to fill (tens of MB after a batch's databases open and
// close); the slope of a least-squares line over the samples after the first group, once those
// holes are filled, reads what each further room adds. MEM_RESIDENT_REST_MS (0: left out) adds
// the growth over all the rooms at rest, that long after the last group, with the server quiet.
function slope (xs, ys) {
  const n = xs.length
  const mx = xs.reduce((a, b) => a + b, 0) / n
  const my = ys.reduce((a, b) => a + b, 0) / n
  let sxy = 0
  let sxx = 0
  for (let i = 0; i < n; i++) { sxy += (xs[i] - mx) * (ys[i] - my); sxx += (xs[i] - mx) ** 2 }
  const k = sxy / sxx
  return { k, residual: Math.max(...xs.map((x, i) => Math.abs(ys[i] - (my + k * (x - mx))))) }
}

async function residentPerRoom (pid, addRooms) {
  const want = Number(process.env.MEM_RESIDENT_ROOMS ?? (quick ? 500 : 2000))
  if (!want) return null
  const group = Number(process.env.MEM_RESIDENT_GROUP || 250)
  const span = Number(process.env.MEM_RESIDENT_SPAN_MS ?? 100000)
  const rest = Number(process.env.MEM_RESIDENT_REST_MS || 0)
  const base = await quietRss(pid)
  const rooms = [0]
  const kib = [base.kib]
  const waited = []
  const t0 = Date.now()
  for (let g = 0; g < want && Date.now() - t0 <= span; g += group) {
    await addRooms(Math.min(group, want - g))
    await sleep(11000)
    const at = await quietRss(pid, 1000, 10000, 3, 300)
    rooms.push(g + Math.min(group, want - g))
    kib.push(at.kib)
    waited.push(at.waitedSeconds)
  }
  const count = rooms.at(-1)
  const fit = slope(rooms.slice(1), kib.slice(1))
  const out = {
    rooms: count,
    roomsPerGroup: group,
    kibPerRoom: +fit.k.toFixed(2),
    // The line's farthest sample, in KiB: how straight the growth was.
    fitResidualKiB: Math.round(fit.residual),
    // Each group's growth over the one before, per room (the first group's over the quiet base).
    kibPerRoomByGroup: kib.slice(1).map((x, i) => +((x - kib[i]) / (rooms[i + 1] - rooms[i])).toFixed(2)),
    samplesKiB: kib,
    // Seconds each sample waited for the server to be quiet (at most 10 a sample).
    quietWaitSeconds: waited,
    baseQuiet: base.quiet
  }
  if (rest) {
    await sleep(rest)
    const end = await quietRss(pid)
    Object.assign(out, { kibPerRoomAtRest: +((end.kib - base.kib) / count).toFixed(2), restSeconds: rest / 1000, endQuiet: end.quiet })
  }
  return out
}

// The resident measure alone, after one warm-up batch of MEM_ROOMS rooms left to rest (what a
// server loads once stays out of the figure).
async function residentOnly () {
  const { rooms, addRooms } = roomOpener(Number(process.env.MEM_RECORDS || 0))
  await addRooms(Number(process.env.MEM_ROOMS) || (quick ? 50 : 200))
  await sleep(Number(process.env.MEM_REST_MS ?? 150000))
  const resident = await residentPerRoom(server.child.pid, addRooms)
  for (const c of rooms) c.ws.terminate()
  return resident
}

if (kind === 'latency-worker') {
  OFFICE = process.argv[5]
  await latencyWorker(Number(process.argv[3]), process.argv[4].split(',').map(Number))
  process.exit(0)
}
if (kind === 'burst-worker') {
  OFFICE = process.argv[5]
  await burstWorker(Number(process.argv[3]), process.argv[4], Number(process.argv[6]))
  process.exit(0)
}

server = await startServer()
const only = process.env.ONLY
const results = { server: kind, at: new Date().toISOString(), loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '), relay: [] }
if (!only || only === 'memory') results.memory = await memory()
if (only === 'resident') results.resident = await residentOnly()
if (!only || only === 'relay') {
  const updates = traceUpdates(TRACE_UPDATES)
  const counts = (process.env.RELAY_READERS || '1,10,50').split(',').map(Number)
  for (const readers of counts) results.relay.push(await relay(updates, readers))
}
if (!only || only === 'burst') {
  const trace = traceUpdates(BURST_UPDATES, true)
  results.burst = []
  for (const readers of [1, 10, 50]) results.burst.push(await burst(trace, readers))
}
if (!only || only === 'latency') results.latency = await latency()
console.log(JSON.stringify(results, null, 2))
const exited = new Promise((resolve) => server.child.once('exit', resolve))
server.child.kill('SIGTERM')
// The host folds every open room on its way out: remove the office once it is gone.
if (server.dir) { await exited; rmSync(server.dir, { recursive: true, force: true }) }
process.exit(0)
