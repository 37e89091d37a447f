#!/usr/bin/env node
// Writes a board of polls, to-do lists, sign-up sheets, events, documents, case-file, link and contact cards as the
// web client's record faces write them (their own logic, through the client's board model), as one Yjs update
// (host/tests/fixtures/web/board-records.yjs). Two devices write at once where the records are shared tools.
// Deterministic: fixed client ids, ids and clock.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fixtureDir, jiti, web } from './webModules.mjs'

const Y = await jiti.import('yjs')
const lib = (p) => jiti.import(join(web, 'app/lib', p))
const { BoardModel, recordPatcher } = await lib('board/boardDoc.ts')
const { toggleItem, newItem } = await lib('records/todo.ts')
const { cloneForm, formFromSheet, newClaim, newRow, postSheet } = await lib('records/signup.ts')
const { eventPatch, eventValues } = await lib('records/eventSheet.ts')

let t = 1767225600000
let n = 0
const clock = { now: () => (t += 1000), uuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}` }
const device = (clientID) => { const doc = new Y.Doc({ gc: true }); doc.clientID = clientID; return { doc, model: new BoardModel(doc, clock) } }
const a = device(5151)
const b = device(5252)
const sync = () => { Y.applyUpdate(b.doc, Y.encodeStateAsUpdate(a.doc)); Y.applyUpdate(a.doc, Y.encodeStateAsUpdate(b.doc)) }
const entry = (m, id) => recordPatcher(() => m, () => m.record(id))

const f = 'c7c7c7c7c7'
a.model.upkeepFolderCard({ id: f, name: 'Tenants desk', color: '#c4ccd8' })
a.model.createObject({ id: 'poll-1', type: 'poll', x: 0, y: 0, heading: 'Which | when?', options: ['Tue | evening', 'Thursday', 'Sunday'] })
a.model.updateObject('poll-1', { mode: 'multi' })
a.model.createObject({ id: 'todo-1', type: 'todo', x: 300, y: 0 })
for (const text of ['Print <b>flyers</b>', 'Call the press', '  ']) {
  const item = newItem(text, clock.now(), clock.uuid())
  if (item) entry(a.model, 'todo-1').setEntry('items', item.id, item)
}
a.model.createObject({ id: 'signup-1', type: 'signup', x: 600, y: 0 })
{
  // The first form posts two slots; a later edit strikes one while another device signs on the other.
  const base = formFromSheet('', [])
  const form = cloneForm(base)
  form.heading = '  Door knocking '
  form.rows.push({ ...newRow('r1'), label: 'Saturday', when: ' 10:00 ', places: 2 }, { ...newRow('r2'), label: 'Sunday', places: '1' })
  const r = a.model.record('signup-1')
  a.model.updateObject('signup-1', { ...postSheet({ heading: r.heading, slots: r.slots, claims: r.claims }, base, form, clock.now(), clock.uuid) })
}
a.model.createObject({ id: 'event-1', type: 'event', x: 900, y: 0 })
{
  const base = eventValues(a.model.record('event-1'))
  a.model.updateObject('event-1', eventPatch(base, { ...base, heading: ' General assembly ', eventType: 'meeting', date: '2026-03-14', time: '18:30', repeat: 'monthly', content: ' In the lobby ' }))
}
a.model.createObject({ id: 'doc-1', type: 'document', x: 0, y: 400, filePath: `/media/folders/${f}/files/d8d8d8d8d8`, fileName: 'Lease.PDF', mime: 'application/pdf', size: 48213 })
a.model.updateObject('doc-1', { heading: 'The lease', fileName: 'changed.txt', size: 1 })
a.model.createObject({ id: 'link-1', type: 'folderLink', x: 300, y: 400, folderId: 'z9z9z9z9z9', name: 'Repairs', color: '#c5d4be' })
a.model.createObject({ id: 'contact-1', type: 'contactCard', x: 600, y: 400, contactId: 'card-1', name: 'Dana Ruiz', role: 'Organizer', photoPath: '/media/index/images/p6p6p6p6p6' })
sync()

// At once on two devices: votes, ticks and the last place of a slot.
const vote = (d, voter, sel) => entry(d.model, 'poll-1').setEntry('votes', voter, { id: voter, clientId: voter, selectedOptions: sel })
vote(a, 'user-ann', [0, 1])
vote(b, 'user-bo', [1])
const items = (d) => d.model.record('todo-1').items
entry(a.model, 'todo-1').setEntry('items', items(a)[0].id, toggleItem(items(a)[0], 'Ann'))
entry(b.model, 'todo-1').setEntry('items', items(b)[1].id, toggleItem(items(b)[1], 'User_x1y2'))
const slots = (d) => d.model.record('signup-1').slots
const sign = (d, name, slot) => {
  const c = newClaim({ id: clock.uuid(), slotId: slot, name, now: clock.now(), userId: `user-${name.toLowerCase()}` })
  entry(d.model, 'signup-1').setEntry('claims', c.id, c)
}
const [saturday, sunday] = slots(a)
sign(a, 'Ann', saturday.id)
sign(b, 'Bo', saturday.id)
sign(a, ' Cy ', saturday.id)
sign(b, 'Di', sunday.id)
sync()
{
  // Ann strikes Sunday while Bo changes Saturday's time; both changes stay.
  const base = formFromSheet('Door knocking', slots(a))
  const form = cloneForm(base)
  form.rows[1].struck = true
  b.model.updateObject('signup-1', { slots: slots(b).map((s) => (s.id === saturday.id ? { ...s, when: '10:30' } : s)) })
  const r = a.model.record('signup-1')
  a.model.updateObject('signup-1', { ...postSheet({ heading: r.heading, slots: r.slots, claims: r.claims }, base, form, clock.now(), clock.uuid) })
  sync()
}
vote(b, 'user-bo', [2])
sync()

const update = Y.encodeStateAsUpdate(a.doc)
if (Buffer.compare(Buffer.from(update), Buffer.from(Y.encodeStateAsUpdate(b.doc))) !== 0 &&
    JSON.stringify(a.doc.getMap('objects').toJSON()) !== JSON.stringify(b.doc.getMap('objects').toJSON())) throw new Error('the two devices differ')
writeFileSync(join(fixtureDir, 'board-records.yjs'), update)
