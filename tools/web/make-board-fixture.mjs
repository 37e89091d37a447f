#!/usr/bin/env node
// Writes a board holding all thirteen record kinds, threads and a rich note, through the
// client's own board model, as one Yjs update (host/tests/fixtures/web/board-all-kinds.yjs),
// with the statistics the host must count for it (board-all-kinds.stats.json).
// Deterministic: fixed client id, ids and clock, so the bytes only change with the model.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fixtureDir, jiti, web } from './webModules.mjs'

const Y = await jiti.import('yjs')
const { BoardModel } = await jiti.import(join(web, 'app/lib/board/boardDoc.ts'))

export async function buildFixture() {
  const doc = new Y.Doc({ gc: true })
  doc.clientID = 4242
  let t = 1735689600000
  let n = 0
  const model = new BoardModel(doc, { now: () => (t += 1000), uuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}` })
  const f = 'a1b2c3d4e5'
  model.upkeepFolderCard({ id: f, name: 'Rent strike', color: '#dcc4c4' })
  const note = model.createObject({ id: 'note-1', type: 'text', x: 520, y: 80, heading: 'Agenda', frameStyle: 'card' })
  model.createObject({ id: 'label-1', type: 'label', x: 40, y: 40, content: 'RENT STRIKE — WEEK 3' })
  model.createObject({ id: 'image-1', type: 'image', x: 800, y: 60, filePath: `/media/folders/${f}/images/k2k2k2k2k2`, caption: 'The lobby', originalWidth: 1600, originalHeight: 1200, aspectRatio: 4 / 3 })
  model.createObject({ id: 'video-1', type: 'video', x: 800, y: 420, filePath: `/media/folders/${f}/videos/v3v3v3v3v3`, duration: 12.5 })
  model.createObject({ id: 'map-1', type: 'pinMap', x: 0, y: 700, filePath: `/media/folders/${f}/images/m4m4m4m4m4`, heading: 'Buildings',
    pins: [{ id: 'pin-a', x: 0.25, y: 0.4, color: '#c5d4be', createdAt: 1 }, { id: 'pin-b', x: 0.7, y: 0.6, color: '#c4ccd8', createdAt: 2 }] })
  model.createObject({ id: 'doc-1', type: 'document', x: 1240, y: 60, filePath: `/media/folders/${f}/files/d5d5d5d5d5`, fileName: 'lease.pdf', mime: 'application/pdf', size: 48213, heading: 'The lease' })
  model.createObject({ id: 'poll-1', type: 'poll', x: 1240, y: 300, heading: 'Next meeting?', options: ['Tuesday', 'Thursday'], mode: 'single' })
  model.updateObject('poll-1', { votes: [{ clientId: 'user-ann', selectedOptions: [1] }] })
  model.createObject({ id: 'todo-1', type: 'todo', x: 1540, y: 60, items: [{ id: 'item-1', text: 'Print flyers', done: true, createdAt: 3, checkedBy: 'Ann' }, { id: 'item-2', text: 'Call the press', done: false, createdAt: 4 }] })
  model.createObject({ id: 'signup-1', type: 'signup', x: 1540, y: 340, heading: 'Door knocking',
    slots: [{ id: 'slot-1', label: 'Saturday', when: '10:00', places: 3, createdAt: 5 }],
    claims: [{ id: 'claim-1', slotId: 'slot-1', name: 'Bo', at: 6, by: 'user-bo' }] })
  model.createObject({ id: 'event-1', type: 'event', x: 1900, y: 60, heading: 'General assembly', eventType: 'meeting', date: '2026-03-14', time: '18:30', repeat: 'monthly' })
  model.createObject({ id: 'link-1', type: 'folderLink', x: 1900, y: 400, folderId: 'z9z9z9z9z9', name: 'Repairs', color: '#c5d4be' })
  model.createObject({ id: 'contact-1', type: 'contactCard', x: 2200, y: 60, contactId: 'card-1', name: 'Dana Ruiz', role: 'Organizer', photoPath: '/media/index/images/p6p6p6p6p6' })
  const paragraph = new Y.XmlElement('paragraph')
  const text = new Y.XmlText()
  paragraph.insert(0, [text])
  model.transact(() => {
    model.getNoteFragment(note).insert(0, [paragraph])
    text.insert(0, 'Meet at ')
    text.insert(8, 'noon', { bold: {} })
    text.insert(12, ' in the lobby.', { bold: null })
  })
  model.createConnection({ id: 'thread-1', sourceObjectId: 'note-1', sourcePinId: 'note-1-pin-top-left', targetObjectId: 'map-1', targetPinId: 'pin-a', style: 'red' })
  model.createConnection({ id: 'thread-2', sourceObjectId: 'todo-1', sourcePinId: 'todo-1-pin-top-right', targetObjectId: 'event-1', targetPinId: 'event-1-pin-top-left', style: 'twine' })
  model.bringObjectToFront('note-1')
  return { doc, update: Y.encodeStateAsUpdate(doc), lastUpdatedAt: t }
}

const { update, lastUpdatedAt } = await buildFixture()
const stats = {
  objectCount: 12, noteCount: 2, mediaCount: 2, pinMapCount: 1, pollCount: 1, todoCount: 1, linkCount: 1, eventCount: 1,
  contactCount: 1, signupCount: 1, documentCount: 1, connectionCount: 2, lastUpdatedAt,
  events: [{ date: '2026-03-14', repeat: 'monthly', eventType: 'meeting' }],
}
const out = fixtureDir
writeFileSync(join(out, 'board-all-kinds.yjs'), update)
writeFileSync(join(out, 'board-all-kinds.stats.json'), JSON.stringify(stats, null, 2) + '\n')
