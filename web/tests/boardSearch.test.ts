import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { mediaFileName, noteSearchText, RebuildGate, REBUILD_MS, recordSearchText, SearchIndex } from '../app/lib/board/boardSearch'
import { KIND_NAMES } from '../app/lib/board/kinds'
import { readRecord } from '../app/lib/board/records'

const record = (id: string, fields: Record<string, unknown>) => readRecord(id, new Map(Object.entries(fields)), 0)

describe('recordSearchText', () => {
  const cases: [string, Record<string, unknown>, string, string][] = [
    ['text', { heading: '  Minutes ' }, 'the  team\nmet', 'Minutes the team met'],
    ['label', { content: 'Bring\tchairs' }, '', 'Bring chairs'],
    ['image', { filePath: '/media/folders/f1/images/abc%20def', caption: 'Stall plan' }, '',
      'abc def /media/folders/f1/images/abc%20def /media/folders/f1/images/abc%20def Stall plan'],
    ['video', { filePath: '/media/folders/f1/videos/v1?t=3', thumbnailPath: '/media/folders/f1/images/th1', caption: '' }, '',
      'v1 th1 /media/folders/f1/videos/v1?t=3 /media/folders/f1/videos/v1?t=3 /media/folders/f1/images/th1'],
    ['folder', { name: 'Garden', folderId: 'g1' }, '', 'Garden g1'],
    ['pinMap', { heading: 'Site', filePath: '/media/folders/f1/images/map%2Fone' }, '', 'Site map/one /media/folders/f1/images/map%2Fone'],
    ['document', { heading: 'Rota', fileName: 'rota final.pdf', filePath: '/media/folders/f1/files/d1' }, '', 'Rota rota final.pdf /media/folders/f1/files/d1'],
    ['poll', { heading: 'Day?', options: ['Sat', ' ', 'Sun'] }, '', 'Day? Sat Sun'],
    ['todo', { heading: 'Jobs', 'item:a': { text: 'Buy tea', createdAt: 1 }, 'item:b': { text: 'Sweep', createdAt: 2 } }, '', 'Jobs Buy tea Sweep'],
    ['signup', { heading: 'Stalls', 'slot:s': { label: 'Tea tent', when: 'Sat 10:00', places: 2 }, 'claim:c': { slotId: 's', name: 'Ann' } }, '', 'Stalls Tea tent Sat 10:00 Ann'],
    ['event', { heading: 'Plenary', content: 'Hall', date: '2026-03-01', eventType: 'meeting' }, '', 'Plenary Hall 2026-03-01 Meeting'],
    ['folderLink', { name: 'Kitchen', folderId: 'k1', content: 'see' }, '', 'Kitchen k1 see'],
    ['contactCard', { name: 'Bo', role: 'Treasurer', contactId: 'x' }, '', 'Bo Treasurer'],
  ]
  it('covers all thirteen kinds', () => { expect(cases.map(([k]) => k).sort()).toEqual([...KIND_NAMES].sort()) })
  it.each(cases)('%s', (type, fields, note, text) => {
    expect(recordSearchText(record('r', { type, ...fields }), note)).toBe(text)
  })

  it.each([
    ['', ''], ['  /a/b/  ', 'b'], ['a\\b\\c%C3%A9', 'cé'], ['/x/bad%E0%A4%A', 'bad%E0%A4%A'], ['/x/y?z=/w', 'y'],
  ])('the file name of %j is %j', (path, name) => { expect(mediaFileName(path)).toBe(name) })
})

describe('noteSearchText', () => {
  it('joins the text nodes of the fragment with spaces, in document order', () => {
    const doc = new Y.Doc()
    const f = doc.getXmlFragment('note:n')
    const p1 = new Y.XmlElement('paragraph')
    const list = new Y.XmlElement('bulletList')
    f.insert(0, [p1, list])
    const t1 = new Y.XmlText()
    p1.insert(0, [t1])
    t1.insert(0, 'first  line')
    t1.insert(t1.length, ' bold', { bold: true })
    const item = new Y.XmlElement('listItem')
    list.insert(0, [item])
    const p2 = new Y.XmlElement('paragraph')
    item.insert(0, [p2])
    const t2 = new Y.XmlText()
    p2.insert(0, [t2])
    t2.insert(0, 'the team')
    expect(noteSearchText(f)).toBe('first line bold the team')
    expect(noteSearchText(null)).toBe('')
  })
})

describe('SearchIndex', () => {
  const index = new SearchIndex()
  index.rebuild([
    { id: 'slot', type: 'signup', text: 'Stalls Tea tent Sat' },
    { id: 'note', type: 'text', text: 'Minutes the team met' },
    { id: 'far', type: 'label', text: 'Bring chairs' },
  ])
  it.each([
    ['', []], ['   ', []], ['t', []], ['tea', ['slot', 'note']], ['  chairs ', ['far']], ['xylophone', []],
  ] as [string, string[]][])('%j finds %j', (q, ids) => {
    expect(index.search(q).sort()).toEqual([...ids].sort())
  })
  it('puts the best match first', () => { expect(index.search('Tea tent')[0]).toBe('slot') })
})

describe('RebuildGate', () => {
  // A fake clock: timers fire when the clock passes them.
  const clock = () => {
    let now = 0
    const due: { at: number; fn: () => void; id: number }[] = []
    let next = 1
    return {
      timers: { set: (fn: () => void, ms: number) => { const id = next++; due.push({ at: now + ms, fn, id }); return id }, clear: (h: unknown) => { const i = due.findIndex((d) => d.id === h); if (i >= 0) due.splice(i, 1) } },
      now: () => now,
      to(t: number) { for (const d of [...due].sort((a, b) => a.at - b.at)) if (d.at <= t) { due.splice(due.indexOf(d), 1); now = d.at; d.fn() } now = t },
    }
  }
  it.each([
    ['one change', [0], [REBUILD_MS]],
    ['a burst joins the first wait and is not pushed back', [0, 50, 100, 119], [REBUILD_MS]],
    ['a change after a rebuild waits afresh', [0, 130], [REBUILD_MS, 130 + REBUILD_MS]],
    ['typing for 400 ms costs one rebuild per 120 ms', [0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400], [120, 240, 360, 480]],
  ] as [string, number[], number[]][])('%s', (_n, changes, rebuilds) => {
    const c = clock()
    const runs: number[] = []
    const gate = new RebuildGate(() => runs.push(c.now()), c.timers)
    for (const t of changes) { c.to(t); gate.schedule() }
    c.to(changes.at(-1)! + 2 * REBUILD_MS)
    expect(runs).toEqual(rebuilds)
  })
  it('cancel drops the pending rebuild', () => {
    const c = clock()
    let runs = 0
    const gate = new RebuildGate(() => runs++, c.timers)
    gate.schedule(); gate.cancel(); c.to(500)
    expect(runs).toBe(0)
    expect(gate.pending).toBe(false)
  })
})
