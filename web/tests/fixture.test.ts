import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { KIND_NAMES } from '../app/lib/board/kinds'
import { readRecord, readThread } from '../app/lib/board/records'

// The board the host's statistics and export tests read too.
const dir = join(__dirname, '../../host/tests/fixtures/web')
const doc = new Y.Doc()
Y.applyUpdate(doc, readFileSync(join(dir, 'board-all-kinds.yjs')))
const stats = JSON.parse(readFileSync(join(dir, 'board-all-kinds.stats.json'), 'utf8'))
const records = [...doc.getMap<Y.Map<unknown>>('objects').entries()].map(([id, m]) => readRecord(id, m, 0))
const threads = [...doc.getMap<Y.Map<unknown>>('connections').entries()].map(([id, m]) => readThread(id, m, 0))

describe('board fixture', () => {
  it('holds every record kind', () => {
    expect(new Set(records.map((r) => r.type))).toEqual(new Set(KIND_NAMES))
  })

  it('agrees with its statistics', () => {
    const count = (...types: string[]) => records.filter((r) => types.includes(r.type)).length
    const counted = records.filter((r) => r.type !== 'folder')
    expect({
      objectCount: counted.length, noteCount: count('text', 'label'), mediaCount: count('image', 'video'), pinMapCount: count('pinMap'),
      pollCount: count('poll'), todoCount: count('todo'), linkCount: count('folderLink'), eventCount: count('event'),
      contactCount: count('contactCard'), signupCount: count('signup'), documentCount: count('document'), connectionCount: threads.length,
      lastUpdatedAt: Math.max(...counted.map((r) => r.updatedAt.getTime()), ...threads.map((t) => t.updatedAt.getTime())),
      events: records.filter((r) => r.type === 'event').map((r) => ({ date: r.date, repeat: r.repeat, eventType: r.eventType })),
    }).toEqual(stats)
  })

  it('keeps the sub-entries, the vote and the rich note', () => {
    const byId = new Map(records.map((r) => [r.id, r]))
    expect(byId.get('map-1')!.pins).toHaveLength(2)
    expect(byId.get('poll-1')!.votes).toEqual([{ clientId: 'user-ann', selectedOptions: [1] }])
    expect(byId.get('signup-1')!.claims).toHaveLength(1)
    expect(byId.get('folder-a1b2c3d4e5')).toMatchObject({ type: 'folder', x: 120, y: 360, name: 'Rent strike' })
    const paragraph = doc.getXmlFragment('note:note-1').get(0) as Y.XmlElement
    expect(paragraph.nodeName).toBe('paragraph')
    expect((paragraph.get(0) as Y.XmlText).toDelta()).toEqual([
      { insert: 'Meet at ' }, { insert: 'noon', attributes: { bold: {} } }, { insert: ' in the lobby.' },
    ])
    expect(doc.getArray('zOrder').toArray().at(-1)).toBe('note-1')
  })
})
