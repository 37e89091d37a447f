import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import * as Y from 'yjs'
import { startHost, stopHost, tempOffice, removeOffice, provider, synced, until, boardRoom, canon, sleep } from './lib.mjs'

// Rooms pack this long after their last change; a pause of QUIET leaves them packed.
const PACK_MS = 50
const QUIET = 400

let dir, host
before(async () => { dir = tempOffice(); host = await startHost(dir, ['--pack-ms', String(PACK_MS)]) })
after(async () => { await stopHost(host); removeOffice(dir) })

const boards = [
  ['one map entry', 'pk00000001', (doc) => doc.getMap('objects').set('note', 'hello')],
  // Past what packs on the room's own thread: this one packs on the pool.
  ['a few hundred entries and text', 'pk00000002', (doc) => {
    const objects = doc.getMap('objects')
    doc.transact(() => { for (let i = 0; i < 300; i++) objects.set(`f${i}`, `v${i}`) })
    doc.getText('note:x').insert(0, 'typed')
  }],
  // Overwritten entries and cut text: the packed state carries a delete set.
  ['overwritten entries and deleted text', 'pk00000003', (doc) => {
    const objects = doc.getMap('objects')
    objects.set('a', 1)
    objects.set('a', 2)
    objects.set('b', 'x')
    objects.delete('b')
    doc.getText('note:y').insert(0, 'hello world')
    doc.getText('note:y').delete(0, 6)
  }]
]

// What a board holds, read through every root the boards use, with its state vector.
const content = (doc) => canon({
  objects: doc.getMap('objects').toJSON(),
  x: doc.getText('note:x').toString(),
  y: doc.getText('note:y').toString(),
  sv: Array.from(Y.encodeStateVector(doc))
})

const reconnected = (p) => until(() => p.wsconnected && p.synced, 'the reconnect and its sync')

for (const [name, folder, fill] of boards) {
  test(`a packed board of ${name} serves every peer as unpacked`, async () => {
    const room = boardRoom(folder)
    const a = provider(host, room)
    await synced(a)
    fill(a.doc)
    await sleep(QUIET)

    // A device joining syncs against the packed state.
    const b = provider(host, room)
    await synced(b)
    await until(() => content(a.doc) === content(b.doc), 'the joiner to get the whole board')
    b.awareness.setLocalStateField('user', { name: 'Bo' })
    await until(() => a.awareness.getStates().get(b.awareness.clientID)?.user?.name === 'Bo', 'presence through the room')
    await sleep(QUIET)

    // A device that has everything reconnects: its sync adds nothing, and it hears later edits.
    a.disconnect()
    a.connect()
    await reconnected(a)
    b.doc.getMap('objects').set('after', 'packed')
    await until(() => a.doc.getMap('objects').get('after') === 'packed', 'an edit of the packed board')
    await sleep(QUIET)

    // A device that was offline brings its own edit to the packed board and gets what it missed.
    const offline = new Y.Doc()
    Y.applyUpdate(offline, Y.encodeStateAsUpdate(a.doc))
    offline.getMap('objects').set('offline', 'c')
    a.doc.getMap('objects').set('meanwhile', 'a')
    await until(() => b.doc.getMap('objects').get('meanwhile') === 'a', 'the edit made meanwhile')
    await sleep(QUIET)
    const c = provider(host, room, offline)
    await synced(c)
    await until(() => content(a.doc) === content(c.doc) && content(b.doc) === content(c.doc) &&
      a.doc.getMap('objects').get('offline') === 'c',
      'the offline device and the others to agree')
    for (const p of [a, b, c]) p.destroy()
  })
}

test('packed boards are read back whole after a restart', async () => {
  // What each board held, as its last peer saw it.
  const expected = new Map()
  for (const [, folder] of boards) {
    const p = provider(host, boardRoom(folder))
    await synced(p)
    await until(() => p.doc.getMap('objects').size > 0, `board ${folder} to arrive`)
    expected.set(folder, content(p.doc))
    p.destroy()
  }
  await stopHost(host)
  host = await startHost(dir, ['--pack-ms', String(PACK_MS)])
  for (const [, folder] of boards) {
    const p = provider(host, boardRoom(folder))
    await synced(p)
    await sleep(QUIET)
    // A second device, after the stored board was packed from its load.
    const q = provider(host, boardRoom(folder))
    await synced(q)
    await until(() => content(q.doc) === expected.get(folder), `board ${folder} after the restart`)
    assert.equal(content(p.doc), expected.get(folder))
    p.destroy()
    q.destroy()
  }
})
