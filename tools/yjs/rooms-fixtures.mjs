// Writes the index and board documents that the room tests load, as npm yjs encodes them.
// Run: node tools/yjs/rooms-fixtures.mjs host/tests/fixtures/rooms
import * as Y from 'yjs'
import { writeFileSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'

const out = process.argv[2] ?? 'host/tests/fixtures/rooms'
mkdirSync(out, { recursive: true })

// Index: cards as shared maps and as a plain object, with the createdAt forms a browser may write.
const index = new Y.Doc()
index.clientID = 1001
const cards = index.getMap('cards')
index.transact(() => {
  const c1 = new Y.Map()
  cards.set('c1', c1)
  c1.set('name', 'Ada')
  c1.set('photoPath', '/media/index/images/abcde12345?v=2')
  c1.set('createdAt', 1700000000000)
  const c2 = new Y.Map()
  cards.set('c2', c2)
  c2.set('photoPath', 5)
  c2.set('createdAt', 12.9)
  cards.set('c3', { photoPath: '/media/index/files/zzzzz00000.pdf', createdAt: -5 })
  cards.set('c4', 'not a card')
})
writeFileSync(join(out, 'index-cards.bin'), Y.encodeStateAsUpdate(index))

// The update that deletes card c1, against the state above.
const before = Y.encodeStateVector(index)
cards.delete('c1')
writeFileSync(join(out, 'index-delete-c1.bin'), Y.encodeStateAsUpdate(index, before))

// A board edited in three updates by one client; the third alone waits for the second.
const board = new Y.Doc()
board.clientID = 2002
const updates = []
board.on('update', (u) => updates.push(u))
const objects = board.getMap('objects')
objects.set('n1', 'first')
objects.set('n2', 'second')
objects.set('n1', 'third')
updates.forEach((u, i) => writeFileSync(join(out, `board-update-${i + 1}.bin`), u))
