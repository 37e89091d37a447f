// The npm yjs peer of the ycrdt differential tests.
//
//   node session.mjs gen SEED...    randomized multi-client sessions, one JSON object per line:
//                                   {seed, clients, updates: [base64], merged: [base64], partial: base64,
//                                    view, stateVector}
//   node session.mjs read           reads lines of {updates: [base64]} from stdin and answers each with a
//                                   line {view, stateVector} of a fresh Y.Doc that applied them in order
//
// `view` is the reading of the roots "map", "array", "text" and "xml": their toJSON() plus a deep
// form that keeps what toJSON() drops (text formats, XML attributes, kinds of nested types), and
// of the root map "docs" of sub-documents (deep form only).
import * as Y from 'yjs'
import * as prng from 'lib0/prng'
import { createInterface } from 'node:readline'

const b64 = (u8) => Buffer.from(u8).toString('base64')
const unb64 = (s) => new Uint8Array(Buffer.from(s, 'base64'))

const deep = (v) => {
  if (v instanceof Y.XmlElement) {
    return { kind: 'xmlelement', name: v.nodeName, attrs: v.getAttributes(), children: v.toArray().map(deep) }
  }
  if (v instanceof Y.XmlText) return { kind: 'xmltext', delta: v.toDelta() }
  if (v instanceof Y.XmlFragment) return { kind: 'xmlfragment', children: v.toArray().map(deep) }
  if (v instanceof Y.Text) return { kind: 'text', delta: v.toDelta() }
  if (v instanceof Y.Array) return { kind: 'array', items: v.toArray().map(deep) }
  if (v instanceof Y.Map) {
    const entries = {}
    v.forEach((value, key) => { entries[key] = deep(value) })
    return { kind: 'map', entries }
  }
  if (v instanceof Y.Doc) return { guid: v.guid }
  if (v instanceof Uint8Array) return { bytes: Array.from(v) }
  if (v === undefined) return { undefined: true }
  return v
}

const view = (doc) => ({
  json: {
    map: doc.getMap('map').toJSON(),
    array: doc.getArray('array').toJSON(),
    text: doc.getText('text').toJSON(),
    xml: doc.getXmlFragment('xml').toJSON()
  },
  deep: {
    map: deep(doc.getMap('map')),
    array: deep(doc.getArray('array')),
    text: deep(doc.getText('text')),
    xml: deep(doc.getXmlFragment('xml')),
    docs: deep(doc.getMap('docs'))
  }
})

// Key order of maps differs between peers; compare with sorted keys.
const canonical = (v) => JSON.stringify(v, (k, x) => (x && typeof x === 'object' && !Array.isArray(x))
  ? Object.fromEntries(Object.keys(x).sort().map((key) => [key, x[key]]))
  : x)

const stateVector = (doc) => {
  const sv = {}
  Y.decodeStateVector(Y.encodeStateVector(doc)).forEach((clock, client) => { sv[client] = clock })
  return sv
}

// Strings with two-unit characters so that splits and lengths in UTF-16 units are exercised.
const pieces = ['a', 'bc', 'def', 'xyz ', 'é', 'ß', '漢字', '😀', 'a😀b', '\u{1F600}\u{1F680}', ' ', '\n']
const keys = ['a', 'b', 'c', 'd', 'name', 'ключ', '😀']

const randomString = (gen) => {
  let s = ''
  const n = prng.int32(gen, 1, 3)
  for (let i = 0; i < n; i++) s += prng.oneOf(gen, pieces)
  return s
}

const randomPrimitive = (gen) => {
  switch (prng.int32(gen, 0, 9)) {
    case 0: return prng.int32(gen, -1000, 1000)
    case 1: return prng.int53(gen, -(2 ** 52), 2 ** 52)
    case 2: return prng.real53(gen) * 1000
    case 3: return 0.5
    case 4: return randomString(gen)
    case 5: return prng.bool(gen)
    case 6: return null
    case 7: return [1, 'two', { three: 3.25 }, [false]]
    case 8: return { k: randomString(gen), n: prng.int32(gen, 0, 9), nested: { deep: [null, true] } }
    default: return new Uint8Array([prng.int32(gen, 0, 255), 0, 255])
  }
}

// yjs writes a string-valued format of an XmlText into its XML text character by character
// (<color 0="#" 1="f" ...>); XML texts get object and boolean formats only.
const randomAttrs = (gen, xml = false) => prng.oneOf(gen, [
  { bold: true }, { bold: null }, { italic: true }, xml ? { color: { rgb: '#ff0000' } } : { color: '#ff0000' },
  { bold: true, italic: true }, { link: { href: 'x' } }
])

const randomContent = (gen, depth) => {
  if (depth < 2 && prng.int32(gen, 0, 4) === 0) {
    switch (prng.int32(gen, 0, 2)) {
      case 0: { const m = new Y.Map(); m.set('init', randomPrimitive(gen)); return m }
      case 1: { const a = new Y.Array(); a.insert(0, [randomPrimitive(gen)]); return a }
      default: { const t = new Y.Text(); t.insert(0, randomString(gen)); return t }
    }
  }
  return randomPrimitive(gen)
}

// yjs peers can disagree on a character whose surrogate pair a local edit splits, so edits keep pairs whole.
const isHigh = (c) => c >= 0xd800 && c <= 0xdbff
const plain = (text) => text.toDelta().map((d) => (typeof d.insert === 'string' ? d.insert : ' ')).join('')
const whole = (s, i) => (i > 0 && i < s.length && isHigh(s.charCodeAt(i - 1)) ? i + 1 : i)

const editText = (gen, text) => {
  const xml = text instanceof Y.XmlText
  const s = plain(text)
  const len = s.length
  const at = () => whole(s, prng.int32(gen, 0, len))
  const range = () => {
    const i = whole(s, prng.int32(gen, 0, len - 1))
    return [i, Math.max(0, whole(s, Math.min(len, i + prng.int32(gen, 1, 4))) - i)]
  }
  switch (prng.int32(gen, 0, 6)) {
    case 0: case 1:
      text.insert(at(), randomString(gen))
      break
    case 6:
      // yjs writes an embed of an XmlText into its XML text as "[object Object]".
      if (xml) break
      text.insertEmbed(at(), { image: randomString(gen), w: prng.int32(gen, 1, 9) }, prng.bool(gen) ? { bold: true } : {})
      break
    case 2:
      text.insert(at(), randomString(gen), randomAttrs(gen, xml))
      break
    case 3:
      if (len > 0) { const [i, n] = range(); if (n > 0) text.delete(i, n) }
      break
    default:
      if (len > 0) { const [i, n] = range(); if (n > 0) text.format(i, n, randomAttrs(gen, xml)) }
  }
}

const editNested = (gen, value, depth) => {
  if (value instanceof Y.Map) editMap(gen, value, depth + 1)
  else if (value instanceof Y.Array) editArray(gen, value, depth + 1)
  else if (value instanceof Y.Text) editText(gen, value)
}

const editMap = (gen, map, depth) => {
  const key = prng.oneOf(gen, keys)
  const r = prng.int32(gen, 0, 9)
  if (r < 5) map.set(key, randomContent(gen, depth))
  else if (r < 7) map.delete(key)
  else if (map.has(key)) editNested(gen, map.get(key), depth)
  else map.set(key, randomPrimitive(gen))
}

const editArray = (gen, array, depth) => {
  const len = array.length
  const r = prng.int32(gen, 0, 9)
  if (r < 4 || len === 0) {
    const items = []
    const n = prng.int32(gen, 1, 3)
    for (let i = 0; i < n; i++) items.push(randomContent(gen, depth))
    array.insert(prng.int32(gen, 0, len), items)
  } else if (r < 6) {
    const i = prng.int32(gen, 0, len - 1)
    array.delete(i, prng.int32(gen, 1, Math.min(3, len - i)))
  } else if (r < 7) {
    array.push([randomPrimitive(gen)])
  } else {
    editNested(gen, array.get(prng.int32(gen, 0, len - 1)), depth)
  }
}

const xmlTags = ['p', 'h1', 'li', 'blockquote']

const editXml = (gen, frag) => {
  const len = frag.length
  const r = prng.int32(gen, 0, 9)
  if (r < 3 || len === 0) {
    if (prng.bool(gen)) {
      const el = new Y.XmlElement(prng.oneOf(gen, xmlTags))
      el.setAttribute('id', String(prng.int32(gen, 0, 99)))
      const t = new Y.XmlText()
      t.insert(0, randomString(gen))
      el.insert(0, [t])
      frag.insert(prng.int32(gen, 0, len), [el])
    } else {
      const t = new Y.XmlText()
      t.insert(0, randomString(gen), prng.bool(gen) ? randomAttrs(gen, true) : undefined)
      frag.insert(prng.int32(gen, 0, len), [t])
    }
    return
  }
  if (r < 4) {
    const i = prng.int32(gen, 0, len - 1)
    frag.delete(i, 1)
    return
  }
  const node = frag.get(prng.int32(gen, 0, len - 1))
  if (node instanceof Y.XmlElement) {
    const s = prng.int32(gen, 0, 3)
    if (s === 0) node.setAttribute(prng.oneOf(gen, ['id', 'class', 'data-x']), randomString(gen))
    else if (s === 1) node.removeAttribute(prng.oneOf(gen, ['id', 'class', 'data-x']))
    else editXml(gen, node)
  } else if (node instanceof Y.XmlText) {
    editText(gen, node)
  }
}

const edit = (gen, doc) => {
  // Sub-documents now and then, in a root of their own (toJSON cannot hold them).
  if (prng.int32(gen, 0, 15) === 0) {
    const docs = doc.getMap('docs')
    if (prng.bool(gen)) docs.set(prng.oneOf(gen, keys), new Y.Doc({ guid: `sub-${prng.int32(gen, 0, 1e6)}` }))
    else docs.delete(prng.oneOf(gen, keys))
    return
  }
  switch (prng.int32(gen, 0, 3)) {
    case 0: editMap(gen, doc.getMap('map'), 0); break
    case 1: editArray(gen, doc.getArray('array'), 0); break
    case 2: editText(gen, doc.getText('text')); break
    default: editXml(gen, doc.getXmlFragment('xml'))
  }
}

const gen = (seed) => {
  const g = prng.create(seed)
  const nclients = prng.int32(g, 2, 4)
  const docs = []
  const updates = []
  const inbox = []
  for (let i = 0; i < nclients; i++) {
    const doc = new Y.Doc()
    // Some sessions use client ids past 32 bits, still within what a JS number holds exactly.
    doc.clientID = (seed % 3 === 0 && i === 0) ? 2 ** 40 + seed : 1000 * seed + i + 1
    docs.push(doc)
    inbox.push([])
  }
  docs.forEach((doc, i) => {
    doc.on('update', (u, origin) => {
      if (origin === 'remote') return
      updates.push(u)
      inbox.forEach((box, j) => { if (j !== i) box.push(u) })
    })
  })
  const steps = prng.int32(g, 40, 120)
  let partialSnapshot = null
  for (let s = 0; s < steps; s++) {
    const i = prng.int32(g, 0, nclients - 1)
    const doc = docs[i]
    if (prng.int32(g, 0, 3) === 0) {
      doc.transact(() => { edit(g, doc); edit(g, doc) })
    } else {
      edit(g, doc)
    }
    // Deliver some of a random client's inbox in a random order: yjs keeps what it cannot integrate yet.
    const j = prng.int32(g, 0, nclients - 1)
    const box = inbox[j]
    const n = prng.int32(g, 0, box.length)
    for (let k = 0; k < n; k++) {
      const at = prng.int32(g, 0, box.length - 1)
      Y.applyUpdate(docs[j], box.splice(at, 1)[0], 'remote')
    }
    if (s === steps >> 1) partialSnapshot = Y.encodeStateAsUpdate(docs[0])
  }
  docs.forEach((doc, j) => { for (const u of inbox[j]) Y.applyUpdate(doc, u, 'remote') })
  const first = canonical(view(docs[0]))
  docs.forEach((doc) => {
    if (canonical(view(doc)) !== first) { if (process.env.DBG) { console.error(first); console.error(canonical(view(doc))); console.error(JSON.stringify(stateVector(doc)), JSON.stringify(stateVector(docs[0]))) } throw new Error(`yjs clients diverged at seed ${seed}`) }
  })
  // The same updates merged in random groups, as stores and providers merge them: a group that
  // leaves gaps in a client's clocks holds Skip structs.
  const merged = []
  const pool = updates.slice()
  while (pool.length > 0) {
    const group = []
    for (let n = prng.int32(g, 1, 6); n > 0 && pool.length > 0; n--) {
      group.push(pool.splice(prng.int32(g, 0, pool.length - 1), 1)[0])
    }
    merged.push(Y.mergeUpdates(group))
  }
  return {
    seed,
    clients: docs.map((d) => d.clientID),
    updates: updates.map(b64),
    merged: merged.map(b64),
    partial: b64(partialSnapshot),
    view: view(docs[0]),
    stateVector: stateVector(docs[0])
  }
}

const read = async () => {
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity })
  for await (const line of lines) {
    if (line.trim() === '') continue
    const req = JSON.parse(line)
    const doc = new Y.Doc()
    for (const u of req.updates) Y.applyUpdate(doc, unb64(u))
    process.stdout.write(JSON.stringify({ view: view(doc), stateVector: stateVector(doc) }) + '\n')
  }
}

const [cmd, ...args] = process.argv.slice(2)
if (cmd === 'gen') {
  for (const s of args) process.stdout.write(JSON.stringify(gen(Number(s))) + '\n')
} else if (cmd === 'read') {
  await read()
} else {
  process.stderr.write('usage: node session.mjs gen SEED... | read\n')
  process.exit(2)
}
