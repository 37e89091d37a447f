// The B4 benchmark on npm yjs: node --expose-gc b4.mjs TRACE.json.gz
// Prints one JSON line with the same figures as `ycrdt-tool bench`.
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'
import { gunzipSync } from 'node:zlib'
import { performance } from 'node:perf_hooks'

const require = createRequire(new URL('../../tools/yjs/', import.meta.url))
const Y = require('yjs')

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
const heap = () => { global.gc(); global.gc(); return process.memoryUsage().heapUsed }

const trace = JSON.parse(gunzipSync(readFileSync(process.argv[2])).toString('utf8'))
const runs = Number(process.argv[3] ?? 5)

// Replay: one transaction and one emitted v1 update per patch.
const doc = new Y.Doc()
const text = doc.getText('text')
let updates = 0
let updateBytes = 0
doc.on('update', (u) => { updates++; updateBytes += u.length })
const t0 = performance.now()
for (const txn of trace.txns) {
  for (const [pos, del, ins] of txn.patches) {
    doc.transact(() => {
      if (del > 0) text.delete(pos, del)
      if (ins.length > 0) text.insert(pos, ins)
    })
  }
}
const replayMs = performance.now() - t0
if (text.toString() !== trace.endContent) throw new Error('replay does not reach the end text')

const encodeMs = []
let state
for (let i = 0; i < runs; i++) {
  const t = performance.now()
  state = Y.encodeStateAsUpdate(doc)
  encodeMs.push(performance.now() - t)
}

const parseMs = []
for (let i = 0; i < runs; i++) {
  const t = performance.now()
  const d = new Y.Doc()
  Y.applyUpdate(d, state)
  parseMs.push(performance.now() - t)
  if (d.getText('text').length !== trace.endContent.length) throw new Error('parsed document differs')
}

// Heap held by one loaded document (parsed from the encoded state).
const before = heap()
let loaded = new Y.Doc()
Y.applyUpdate(loaded, state)
loaded.getText('text').toString()
const docHeap = heap() - before
if (loaded.getText('text').length === 0) throw new Error('unreachable')
loaded = null

console.log(JSON.stringify({
  impl: 'yjs',
  patches: updates,
  updateBytes,
  replayMs,
  encodeMs: median(encodeMs),
  stateBytes: state.length,
  parseMs: median(parseMs),
  docBytes: docHeap
}))
