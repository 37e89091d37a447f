// Writes the seed inputs of the ycrdt fuzz targets: node fuzz-seeds.mjs OUT_DIR
import * as Y from 'yjs'
import * as awarenessProtocol from 'y-protocols/awareness'
import * as syncProtocol from 'y-protocols/sync'
import * as encoding from 'lib0/encoding'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const out = process.argv[2]
const put = (kind, name, bytes) => {
  mkdirSync(join(out, kind), { recursive: true })
  writeFileSync(join(out, kind, name), bytes)
}

const a = new Y.Doc()
a.clientID = 11
const b = new Y.Doc()
b.clientID = 22
const updates = []
a.on('update', (u) => updates.push(u))
a.getText('text').insert(0, 'hello 😀 world', { bold: true })
a.getMap('map').set('k', { n: 1, s: 'x', f: 0.5, l: [true, null] })
a.getArray('array').insert(0, [1, 'two', new Uint8Array([3])])
a.getArray('array').insert(1, [new Y.Map()])
a.getText('text').delete(2, 3)
a.getXmlFragment('xml').insert(0, [new Y.XmlElement('p')])
a.getXmlFragment('xml').get(0).setAttribute('id', '1')
a.getXmlFragment('xml').get(0).insert(0, [new Y.XmlText('t')])
a.getMap('map').delete('k')
updates.forEach((u, i) => put('update', `update-${i}`, u))
put('update', 'state', Y.encodeStateAsUpdate(a))
Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
b.getText('text').insert(1, 'ü')
put('update', 'diff', Y.encodeStateAsUpdate(b, Y.encodeStateVector(a)))

put('state_vector', 'empty', Y.encodeStateVector(new Y.Doc()))
put('state_vector', 'two', Y.encodeStateVector(b))

const aw = new awarenessProtocol.Awareness(a)
aw.setLocalState({ user: { name: 'Ann', color: '#f00' }, pointer: { x: 1.5, y: 2 } })
const aw2 = new awarenessProtocol.Awareness(b)
aw2.setLocalState({ user: { name: 'Bo' } })
awarenessProtocol.applyAwarenessUpdate(aw, awarenessProtocol.encodeAwarenessUpdate(aw2, [22]), null)
const awUpdate = awarenessProtocol.encodeAwarenessUpdate(aw, [11, 22])
put('awareness', 'two', awUpdate)
awarenessProtocol.removeAwarenessStates(aw, [22], null)
put('awareness', 'removed', awarenessProtocol.encodeAwarenessUpdate(aw, [22]))

const msg = (f) => { const e = encoding.createEncoder(); f(e); return encoding.toUint8Array(e) }
put('message', 'step1', msg((e) => { encoding.writeVarUint(e, 0); syncProtocol.writeSyncStep1(e, b) }))
put('message', 'step2', msg((e) => { encoding.writeVarUint(e, 0); syncProtocol.writeSyncStep2(e, a) }))
put('message', 'update', msg((e) => { encoding.writeVarUint(e, 0); syncProtocol.writeUpdate(e, updates[0]) }))
put('message', 'awareness', msg((e) => { encoding.writeVarUint(e, 1); encoding.writeVarUint8Array(e, awUpdate) }))
put('message', 'several', msg((e) => {
  encoding.writeVarUint(e, 0); syncProtocol.writeUpdate(e, updates[1])
  encoding.writeVarUint(e, 3)
  encoding.writeVarUint(e, 2); encoding.writeVarUint(e, 1)
  encoding.writeVarUint(e, 0); syncProtocol.writeSyncStep1(e, a)
}))
aw.destroy()
aw2.destroy()
