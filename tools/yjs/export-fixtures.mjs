// Writes the board and index documents that the export tests render, as npm yjs and the rich-text
// editor's binding encode them. Deterministic: fixed client ids and values.
// Run: node tools/yjs/export-fixtures.mjs host/tests/fixtures/export
import { createRequire } from 'node:module'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

// The binding ships CommonJS only; yjs comes the same way so both share one copy.
const require = createRequire(import.meta.url)
const Y = require('yjs')
const { prosemirrorJSONToYXmlFragment } = require('@tiptap/y-tiptap')
const { Schema } = require('prosemirror-model')

const out = process.argv[2] ?? 'host/tests/fixtures/export'
mkdirSync(out, { recursive: true })

// The node and mark names of the client's editor.
const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*' },
    heading: { group: 'block', content: 'inline*', attrs: { level: { default: 1 } } },
    blockquote: { group: 'block', content: 'block+' },
    codeBlock: { group: 'block', content: 'text*', marks: '', code: true, attrs: { language: { default: null } } },
    horizontalRule: { group: 'block' },
    bulletList: { group: 'block', content: 'listItem+' },
    orderedList: { group: 'block', content: 'listItem+', attrs: { start: { default: 1 }, type: { default: null } } },
    listItem: { content: 'paragraph block*' },
    text: { group: 'inline' },
    hardBreak: { group: 'inline', inline: true, selectable: false },
  },
  marks: {
    bold: {},
    italic: {},
    code: {},
    link: { attrs: { href: {}, target: { default: '_blank' } }, inclusive: false },
  },
})

const t = (text, ...marks) => ({ type: 'text', text, ...(marks.length ? { marks } : {}) })
const p = (...content) => ({ type: 'paragraph', content })
const br = { type: 'hardBreak' }
const li = (...content) => ({ type: 'listItem', content })
const bullets = (...items) => ({ type: 'bulletList', content: items })
const numbers = (start, ...items) => ({ type: 'orderedList', attrs: { start }, content: items })
const bold = { type: 'bold' }
const italic = { type: 'italic' }

const note = {
  type: 'doc',
  content: [
    { type: 'heading', attrs: { level: 2 }, content: [t('Plan for '), t('Saturday', bold)] },
    p(t('Bring '), t('flyers', italic), t(' and a '), t('map', { type: 'link', attrs: { href: 'https://example.org/map' } }), br, t('Meet at 10.')),
    bullets(
      li(p(t('Door knocking')), bullets(li(p(t('Block A'))), li(p(t('Block B')), numbers(3, li(p(t('north side'))), li(p(t('south side'))))))),
      li(p(t('Phone bank '), t('*urgent*', bold), br)),
    ),
    { type: 'horizontalRule' },
    numbers(9, li(p(t('ninth'), br, t('second line'))), li(p(t('tenth')), p(t('its second paragraph')))),
    { type: 'blockquote', content: [p(t('# not a heading, '), t('code', { type: 'code' }))] },
    { type: 'codeBlock', content: [t('x = 1\n  y = 2')] },
    p(t('   ')),
    p(t('  Last words   ')),
  ],
}

const folderId = 'a1b2c3d4e5'
const media = (kind, id) => `/media/folders/${folderId}/${kind}/${id}`

function record(type, fields, at) {
  const map = new Y.Map()
  const base = { type, x: 10, y: 20, width: 240, height: 160, content: '', rotation: 0, scaleX: 1, scaleY: 1, zIndex: 0, createdAt: at, updatedAt: at }
  for (const [k, v] of Object.entries({ ...base, ...fields })) map.set(k, v)
  return map
}

const board = new Y.Doc({ gc: true })
board.clientID = 5151
const objects = board.getMap('objects')
const connections = board.getMap('connections')
const zOrder = board.getArray('zOrder')
board.transact(() => {
  const at = 1735689600000
  objects.set('folder-card', record('folder', { name: 'Rent strike ', folderId, color: '#dcc4c4' }, at))
  objects.set('label-1', record('label', { content: '  RENT STRIKE — WEEK 3 ' }, at + 1))
  objects.set('note-1', record('text', { heading: ' Agenda ', content: 'stale plain text' }, at + 2))
  objects.set('note-2', record('text', { heading: '', content: '\nPlain **stays** as typed\n\n' }, at + 3))
  objects.set('note-3', record('text', { heading: '   ', content: '  ' }, at + 4))
  objects.set('image-1', record('image', { filePath: media('images', 'k2k2k2k2k2'), caption: 'The lobby', aspectRatio: 4 / 3 }, at + 5))
  objects.set('video-1', record('video', { filePath: media('videos', 'v3v3v3v3v3'), duration: 12.5 }, at + 6))
  objects.set('image-elsewhere', record('image', { content: '/media/folders/z9z9z9z9z9/images/k2k2k2k2k2', caption: '' }, at + 7))
  objects.set('map-1', record('pinMap', {
    filePath: media('images', 'm4m4m4m4m4'), heading: '',
    'pin:a': { id: 'a', x: 0.25, y: 0.4, color: '#c5d4be', createdAt: 1 },
    'pin:b': { id: 'b', x: 0.7, y: 0.6, color: '#c4ccd8', createdAt: 2 },
    'pin:c': 'not a pin',
  }, at + 8))
  objects.set('doc-1', record('document', { filePath: media('files', 'd5d5d5d5d5'), fileName: 'Lease.PDF', mime: 'application/pdf', size: 48213, heading: '' }, at + 9))
  objects.set('poll-1', record('poll', {
    heading: 'Next meeting?', options: ['Tuesday', 7, 'Thursday | late', 'Sunday \\ early'], mode: 'multiple',
    votes: [
      { clientId: 'ann', selectedOptions: [1] },
      { clientId: 'bo', selectedOptions: [0] },
      { clientId: 'ann', selectedOptions: [0, 0, 2] },
      { clientId: '', selectedOptions: [0] },
    ],
    'vote:bo': { clientId: 'bo', selectedOptions: [] },
    'vote:cy': { clientId: 'cy', selectedOptions: [2, 3, 1.5, -1, '0', 1] },
    'vote:dee': 'withdrawn',
  }, at + 10))
  objects.set('todo-1', record('todo', {
    heading: '',
    'item:a': { id: 'a', text: 'Print flyers', done: true, createdAt: 3, checkedBy: 'Ann' },
    'item:b': { id: 'b', text: 'Call the press', done: false, createdAt: 2.5 },
    'item:c': { id: 'c', text: ' Book the hall ', done: 'yes', createdAt: 4 },
  }, at + 11))
  objects.set('signup-1', record('signup', {
    heading: 'Door knocking',
    'slot:s1': { id: 's1', label: ' Saturday ', when: '10:00', places: 2, createdAt: 5 },
    'slot:s2': { id: 's2', label: 'Sunday', when: '   ', places: 2.5, createdAt: 5 },
    'slot:s0': { id: 's0', label: 'Late shift', when: 'after 20:00', places: 30, createdAt: 9 },
    'claim:c1': { id: 'c1', slotId: 's1', name: 'Bo', at: 6 },
    'claim:c2': { id: 'c2', slotId: 's1', name: ' Ann ', at: 2 },
    'claim:c3': { id: 'c3', slotId: 's1', name: 'Cy', at: 7 },
    'claim:c4': { id: 'c4', slotId: 's1', name: 'Dee', at: 7 },
    'claim:c5': { id: 'c5', slotId: 's1', name: '   ', at: 8 },
    'claim:c6': { id: 'c6', slotId: 'S2', name: 'Eve', at: 1 },
    'claim:c7': { id: 'c7', slotId: 'gone', name: 'Fay', at: 1 },
  }, at + 12))
  objects.set('event-1', record('event', { heading: 'General assembly', eventType: 'meeting', date: '2026-03-14', time: '18:30', repeat: 'monthly' }, at + 13))
  objects.set('event-2', record('event', { heading: '', eventType: 'open', date: '', time: '18:30', repeat: 'weekly', content: ' Bring snacks ' }, at + 14))
  objects.set('link-1', record('folderLink', { folderId: 'z9z9z9z9z9', name: 'Repairs', color: '#c5d4be' }, at + 15))
  objects.set('contact-1', record('contactCard', { contactId: 'card-a', name: ' Dana Ruiz ', role: 'Organizer', photoPath: '/media/index/images/p6p6p6p6p6' }, at + 16))
  const odd = record('mystery', { id: 'not-this-id', big: 1e20, nan: NaN, negative: -2, half: 2.5, bytes: new Uint8Array([1, 255]) }, at + 17)
  const nested = new Y.Map()
  nested.set('depth', 1)
  odd.set('nested', nested)
  const list = new Y.Array()
  list.push(['a', 3])
  odd.set('list', list)
  const words = new Y.Text()
  words.insert(0, 'shared words')
  odd.set('words', words)
  objects.set('odd-1', odd)

  const thread = (fields) => {
    const map = new Y.Map()
    for (const [k, v] of Object.entries(fields)) map.set(k, v)
    return map
  }
  connections.set('thread-1', thread({ sourceObjectId: 'note-1', sourcePinId: 'note-1-pin-top-left', targetObjectId: 'map-1', targetPinId: 'pin:a', style: 'red', createdAt: at, updatedAt: at }))
  connections.set('thread-2', thread({ targetObjectId: 7, style: 'twine', createdAt: at, updatedAt: at }))
  connections.set('thread-3', thread({ sourceObjectId: '', targetObjectId: 'poll-1', style: 'red', createdAt: at, updatedAt: at }))

  zOrder.push(['label-1', 'note-1', 'image-1', 42, 'ghost', 'map-1', 'note-1', 'poll-1', 'label-1', 'odd-1'])
})
prosemirrorJSONToYXmlFragment(schema, note, board.getXmlFragment('note:note-1'))
// A fragment for a record that is no text note is never rendered.
prosemirrorJSONToYXmlFragment(schema, { type: 'doc', content: [p(t('ignored'))] }, board.getXmlFragment('note:label-1'))
writeFileSync(join(out, 'rich-board.yjs'), Y.encodeStateAsUpdate(board))

const index = new Y.Doc({ gc: true })
index.clientID = 6161
const cards = index.getMap('cards')
index.transact(() => {
  const card = (id, fields) => {
    const map = new Y.Map()
    for (const [k, v] of Object.entries(fields)) map.set(k, v)
    cards.set(id, map)
  }
  card('card-a', {
    name: 'bob', role: ' Tenant ', org: 'Block A', dept: '', note: 'Line one\nline two ', photoPath: '/media/index/images/p6p6p6p6p6',
    createdAt: 2, updatedAt: 1735689600000, extra: 'left out',
    'line:l1': { kind: 'phone', value: ' 555-0100 ', createdAt: 5 },
    'line:l2': { kind: 'Phone', value: 'x', createdAt: 5 },
    'line:line:l0': { kind: 'email', value: 'bob@example.org', id: 'stale' },
    'line:l3': { kind: 'signal', value: '   ', createdAt: 7 },
    'line:l4': 'not a line',
  })
  card('card-b', { name: 'Alice', createdAt: 9, photoPath: '/media/index/images/Upper12345', dept: 'Legal' })
  card('card-c', { name: 'alice', createdAt: 1, 'line:': { kind: 'address', value: '1 Main St', createdAt: 1 } })
  card('card-d', { name: '   ', createdAt: -3, updatedAt: 2.5, org: ' Housing co-op ' })
  card('card-e', { name: 'Émile', createdAt: 4, role: 5, photoPath: '/media/index/images/e7e7e7e7e7' })
  card('card-f', { createdAt: 3 })
  cards.set('card-g', 'not a card')
})
writeFileSync(join(out, 'index.yjs'), Y.encodeStateAsUpdate(index))
