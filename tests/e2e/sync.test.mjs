import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import * as Y from 'yjs'
import { startHost, stopHost, tempOffice, removeOffice, provider, synced, until, boardRoom, indexRoom, same, canon } from './lib.mjs'

let dir, host
before(async () => { dir = tempOffice(); host = await startHost(dir) })
after(async () => { await stopHost(host); removeOffice(dir) })

for (const [name, room, fill] of [
  ['board', boardRoom('k2m4p6q8r0'), (doc, who) => {
    doc.getMap('objects').set(`rec-${who}`, `from ${who}`)
    doc.getArray('zOrder').push([`rec-${who}`])
  }],
  ['index', indexRoom(), (doc, who) => {
    const card = new Y.Map()
    card.set('name', `card ${who}`)
    doc.getMap('cards').set(`card-${who}`, card)
  }]
]) {
  test(`two clients converge on concurrent edits of the ${name}`, async () => {
    const a = provider(host, room)
    const b = provider(host, room)
    await Promise.all([synced(a), synced(b)])
    // Edits made at once on both sides, plus text typed concurrently into one fragment.
    fill(a.doc, 'a')
    fill(b.doc, 'b')
    a.doc.getText('note:x').insert(0, 'alpha ')
    b.doc.getText('note:x').insert(0, 'beta ')
    await until(() => same(a.doc, b.doc) &&
      a.doc.getText('note:x').length === 11, 'convergence')
    assert.equal(canon(a.doc.toJSON()), canon(b.doc.toJSON()))
    // A late joiner gets everything through its own sync step 1.
    const c = provider(host, room)
    await synced(c)
    await until(() => same(c.doc, a.doc), 'late joiner')
    for (const p of [a, b, c]) p.destroy()
  })
}

test('awareness appears on the others and disappears on disconnect', async () => {
  const room = boardRoom('aw0000000a')
  const a = provider(host, room)
  const b = provider(host, room)
  await Promise.all([synced(a), synced(b)])
  a.awareness.setLocalStateField('user', { id: 'u1', name: 'Ann', color: '#f00' })
  await until(() => b.awareness.getStates().get(a.awareness.clientID)?.user?.name === 'Ann', 'presence of a at b')
  // A device joining later sees the state in its opening messages.
  const c = provider(host, room)
  await synced(c)
  await until(() => c.awareness.getStates().has(a.awareness.clientID), 'presence of a at c')
  a.destroy()
  await until(() => !b.awareness.getStates().has(a.awareness.clientID) && !c.awareness.getStates().has(a.awareness.clientID),
    'removal of a')
  b.destroy(); c.destroy()
})

test('a device re-sending another device\'s presence does not take it away when it leaves', async () => {
  const room = boardRoom('aw0000000b')
  const a = provider(host, room)
  const b = provider(host, room)
  const watcher = provider(host, room)
  await Promise.all([synced(a), synced(b), synced(watcher)])
  a.awareness.setLocalStateField('user', { name: 'Ann' })
  await until(() => b.awareness.getStates().has(a.awareness.clientID), 'a at b')
  // b echoes every state it knows, a's included, as the web client does.
  const { encodeAwarenessUpdate } = await import('y-protocols/awareness')
  const echo = encodeAwarenessUpdate(b.awareness, [...b.awareness.getStates().keys()])
  const msg = new Uint8Array([1, ...lengthPrefixed(echo)])
  b.ws.send(msg)
  await new Promise((resolve) => setTimeout(resolve, 100))
  b.destroy()
  await until(() => !watcher.awareness.getStates().has(b.awareness.clientID), 'b removed')
  assert.ok(watcher.awareness.getStates().has(a.awareness.clientID), 'a stays present')
  a.destroy()
  await until(() => !watcher.awareness.getStates().has(a.awareness.clientID), 'a removed once it leaves')
  watcher.destroy()
})

function lengthPrefixed (bytes) {
  const out = []
  let n = bytes.length
  while (n > 127) { out.push((n & 127) | 128); n >>>= 7 }
  out.push(n)
  return [...out, ...bytes]
}
