// Helpers of the cross-process tests: the test host, y-websocket peers and raw protocol peers.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import WebSocket from 'ws'
import * as Y from 'yjs'
import { WebsocketProvider } from 'y-websocket'
import * as encoding from 'lib0/encoding'
import * as decoding from 'lib0/decoding'

export const OFFICE_ID = 'e2eoffice0'
export const boardRoom = (folder) => `office:${OFFICE_ID}/board:${folder}`
export const indexRoom = () => `office:${OFFICE_ID}/index`

export function tempOffice () {
  return mkdtempSync(join(tmpdir(), 'tavrin-e2e-'))
}

export function removeOffice (dir) {
  rmSync(dir, { recursive: true, force: true })
}

// Starts the test host on `office`; resolves once it prints its port.
export function startHost (office, args = []) {
  const bin = process.env.TAVRIN_TEST_HOST
  if (!bin) throw new Error('TAVRIN_TEST_HOST is not set')
  const child = spawn(bin, ['--office', office, '--office-id', OFFICE_ID, ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
  const host = { child, log: '', port: 0, exited: null }
  child.stderr.on('data', (d) => { host.log += d.toString() })
  host.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)))
  return new Promise((resolve, reject) => {
    let out = ''
    child.stdout.on('data', (d) => {
      out += d.toString()
      const m = out.match(/PORT (\d+)/)
      if (m && !host.port) {
        host.port = Number(m[1])
        host.url = `ws://127.0.0.1:${host.port}`
        resolve(host)
      }
    })
    child.on('exit', (code) => { if (!host.port) reject(new Error(`host exited ${code}: ${host.log}`)) })
  })
}

// A sanitizer build of the host reports on standard error; a report fails the test that stops it.
const SANITIZER_REPORT = /ERROR: (Address|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer/

export async function stopHost (host) {
  host.child.kill('SIGTERM')
  const code = await host.exited
  if (SANITIZER_REPORT.test(host.log)) throw new Error(`the host's sanitizer reported:\n${host.log}`)
  return code
}

// Resolves once `predicate()` holds, checking on every event of `emitters` and every 20 ms.
export function until (predicate, what = 'condition') {
  return new Promise((resolve, reject) => {
    const started = Date.now()
    const tick = () => {
      let ok = false
      try { ok = predicate() } catch (e) { return reject(e) }
      if (ok) return resolve()
      if (Date.now() - started > 20000) return reject(new Error(`timed out waiting for ${what}`))
      setTimeout(tick, 20)
    }
    tick()
  })
}

export function provider (host, room, doc = new Y.Doc()) {
  const p = new WebsocketProvider(host.url, room, doc, { WebSocketPolyfill: WebSocket, disableBc: true })
  // The provider leaves its awareness timer running; it would keep the test process alive.
  const destroy = p.destroy.bind(p)
  p.destroy = () => { destroy(); p.awareness.destroy() }
  return p
}

export async function synced (p) {
  if (p.synced) return
  await new Promise((resolve) => p.once('synced', resolve))
}

// A raw peer: every binary message it receives, decoded lightly, and the close it got.
export function rawPeer (host, path, headers = {}) {
  const ws = new WebSocket(host.url + path, { headers })
  const peer = { ws, messages: [], closed: null, error: null, response: null }
  ws.binaryType = 'nodebuffer'
  ws.on('message', (data, isBinary) => { if (isBinary) peer.messages.push(new Uint8Array(data)) })
  peer.closedP = new Promise((resolve) => ws.on('close', (code, reason) => { peer.closed = { code, reason: reason.toString() }; resolve(peer.closed) }))
  ws.on('error', (e) => { peer.error = e })
  ws.on('unexpected-response', (req, res) => {
    peer.response = res
    let raw = ''
    res.on('data', (d) => { raw += d })
    res.on('end', () => { peer.body = raw })
  })
  peer.open = new Promise((resolve, reject) => {
    ws.on('open', resolve)
    ws.on('close', () => reject(new Error('closed before open')))
    ws.on('unexpected-response', () => reject(new Error('refused')))
  })
  peer.open.catch(() => {})
  return peer
}

export const enc = (f) => { const e = encoding.createEncoder(); f(e); return encoding.toUint8Array(e) }
export const concat = (...parts) => { const n = parts.reduce((a, p) => a + p.length, 0); const out = new Uint8Array(n); let o = 0; for (const p of parts) { out.set(p, o); o += p.length } return out }

export function syncStep1 (doc) {
  return enc((e) => { encoding.writeVarUint(e, 0); encoding.writeVarUint(e, 0); encoding.writeVarUint8Array(e, Y.encodeStateVector(doc)) })
}
export function updateMessage (update) {
  return enc((e) => { encoding.writeVarUint(e, 0); encoding.writeVarUint(e, 2); encoding.writeVarUint8Array(e, update) })
}
export function awarenessMessage (entries) {
  const upd = enc((e) => {
    encoding.writeVarUint(e, entries.length)
    for (const { client, clock, state } of entries) { encoding.writeVarUint(e, client); encoding.writeVarUint(e, clock); encoding.writeVarString(e, state) }
  })
  return enc((e) => { encoding.writeVarUint(e, 1); encoding.writeVarUint8Array(e, upd) })
}

// [type, subtype-or-null, payload] of a host message.
export function decodeMessage (bytes) {
  const d = decoding.createDecoder(bytes)
  const type = decoding.readVarUint(d)
  if (type === 0) {
    const step = decoding.readVarUint(d)
    return { type, step, payload: decoding.readVarUint8Array(d) }
  }
  if (type === 1) return { type, payload: decoding.readVarUint8Array(d) }
  return { type }
}

export function decodeAwareness (payload) {
  const d = decoding.createDecoder(payload)
  const n = decoding.readVarUint(d)
  const out = []
  for (let i = 0; i < n; i++) out.push({ client: decoding.readVarUint(d), clock: decoding.readVarUint(d), state: decoding.readVarString(d) })
  return out
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// JSON text with sorted keys: map iteration order differs between replicas.
export function canon (value) {
  if (Array.isArray(value)) return `[${value.map(canon).join(',')}]`
  if (value && typeof value === 'object') return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canon(value[k])}`).join(',')}}`
  return JSON.stringify(value)
}
export function same (a, b) {
  // A replica knows a root type's kind only once it asked for it.
  for (const [key, type] of a.share) b.get(key, type.constructor)
  for (const [key, type] of b.share) a.get(key, type.constructor)
  return canon(a.toJSON()) === canon(b.toJSON())
}
