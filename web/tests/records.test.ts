import { describe, expect, it } from 'vitest'
import { HAND_STACK, KIND_NAMES, recordKinds, tallyText, TYPEWRITER_STACK } from '../app/lib/board/kinds'
import { orderedObjects, planRecordPatch, readRecord, readThread, readVotes, rotationJitter, seedRecord, type BoardRecord } from '../app/lib/board/records'
import { patchEntries, shallowEqual } from '../app/lib/board/coerce'
import { isIconName } from '../app/lib/icons'

const NOW = 1_700_000_000_000
const read = (fields: Record<string, unknown>, id = 'r1') => readRecord(id, new Map(Object.entries(fields)), NOW)
const pick = (r: BoardRecord, keys: string[]) => Object.fromEntries(keys.map((k) => [k, r[k]]))

describe('readRecord defaults', () => {
  it('reads a map without type as a 200 x 150 text note at the origin, timed now', () => {
    for (const type of [undefined, 'sticker', 7]) {
      const r = read({ type })
      expect(pick(r, ['type', 'x', 'y', 'width', 'height', 'content', 'rotation', 'scaleX', 'scaleY', 'zIndex']))
        .toEqual({ type: 'text', x: 0, y: 0, width: 200, height: 150, content: '', rotation: 0, scaleX: 1, scaleY: 1, zIndex: 0 })
      expect(r.createdAt.getTime()).toBe(NOW)
      expect(r.updatedAt.getTime()).toBe(NOW)
    }
  })

  const defaults: [string, Record<string, unknown>][] = [
    ['text', { width: 200, height: 150, fontSize: 19, fontFamily: HAND_STACK, textColor: '#1f2937', frameStyle: 'sticky', autoResize: true }],
    ['label', { width: 320, height: 80, fontSize: 26, fontFamily: TYPEWRITER_STACK, textColor: '#1f2937' }],
    ['image', { width: 300, height: 200, filePath: '', originalWidth: 0, originalHeight: 0, aspectRatio: 0, frameStyle: 'polaroid' }],
    ['video', { width: 400, height: 225, filePath: '', duration: 0, isPlaying: false, currentTime: 0, volume: 1, frameStyle: 'screen' }],
    ['folder', { width: 280, height: 190, folderId: '', name: '', color: '#c8d4c0' }],
    ['pinMap', { width: 768, height: 576, filePath: '', heading: '', pins: [] }],
    ['document', { width: 224, height: 164, filePath: '', fileName: '', mime: '', size: 0, heading: '' }],
    ['poll', { width: 260, height: 200, heading: 'New Poll', options: [], mode: 'single', votes: [] }],
    ['todo', { width: 260, height: 220, heading: 'To-Do', items: [] }],
    ['signup', { width: 320, height: 152, heading: '', slots: [], claims: [] }],
    ['event', { width: 300, height: 280, heading: '', eventType: 'gathering', date: '', time: '', repeat: 'none' }],
    ['folderLink', { width: 240, height: 160, folderId: '', name: '', color: '#c8d4c0' }],
    ['contactCard', { width: 150, height: 176, contactId: '', name: '', role: '', photoPath: '' }],
  ]
  it('covers all thirteen kinds', () => {
    expect(defaults.map(([k]) => k)).toEqual([...KIND_NAMES])
  })
  it.each(defaults)('%s reads its defaults from a bare map', (type, expected) => {
    const r = read({ type })
    expect(pick(r, Object.keys(expected))).toEqual(expected)
    expect('heading' in r && type === 'text').toBe(false)
    expect('caption' in r).toBe(false)
  })
})

describe('readRecord rules', () => {
  it.each([
    ['fixed-size contact card ignores stored size', { type: 'contactCard', width: 300, height: 300 }, { width: 150, height: 176 }],
    ['fixed-size document ignores stored size', { type: 'document', width: 1, height: 2 }, { width: 224, height: 164 }],
    ['negative y reads as stored', { type: 'label', y: -40, x: 10 }, { x: 10, y: -40 }],
    ['NaN falls back', { type: 'label', x: NaN, width: NaN }, { x: 0, width: 320 }],
    ['text font size 14 reads 19', { type: 'text', fontSize: 14 }, { fontSize: 19 }],
    ['text font size 22 stays', { type: 'text', fontSize: 22 }, { fontSize: 22 }],
    ['older sans stack on a label', { type: 'label', fontFamily: 'Inter, system-ui, sans-serif' }, { fontFamily: TYPEWRITER_STACK }],
    ['handwriting without Caveat on a note', { type: 'text', fontFamily: HAND_STACK.slice(HAND_STACK.indexOf(',') + 1).trim() }, { fontFamily: HAND_STACK }],
    ['typewriter without first font on a note', { type: 'text', fontFamily: "'Prestige 12 Pitch', 'Nimbus Mono PS', 'Courier New', monospace" }, { fontFamily: HAND_STACK }],
    ['a chosen stack stays', { type: 'text', fontFamily: 'serif' }, { fontFamily: 'serif' }],
    ['unknown frame style', { type: 'text', frameStyle: 'torn' }, { frameStyle: 'sticky' }],
    ['image frame none', { type: 'image', frameStyle: 'none' }, { frameStyle: 'none' }],
    ['video frame polaroid is not a video frame', { type: 'video', frameStyle: 'polaroid' }, { frameStyle: 'screen' }],
    ['media takes content as path', { type: 'image', content: '/media/folders/f/images/a' }, { filePath: '/media/folders/f/images/a', content: '/media/folders/f/images/a' }],
    ['media empty content becomes path', { type: 'video', filePath: '/m/v' }, { content: '/m/v', filePath: '/m/v' }],
    ['document negative size', { type: 'document', size: -5 }, { size: 0 }],
    ['poll options keep texts only', { type: 'poll', options: ['a', 1, 'b', null] }, { options: ['a', 'b'] }],
    ['poll mode', { type: 'poll', mode: 'multi' }, { mode: 'multi' }],
    ['event work reads workshop', { type: 'event', eventType: 'work' }, { eventType: 'workshop' }],
    ['event open reads deadline', { type: 'event', eventType: 'open' }, { eventType: 'deadline' }],
    ['event 30 February is no day', { type: 'event', date: '2025-02-30' }, { date: '' }],
    ['event day', { type: 'event', date: '2024-02-29', time: '23:59', repeat: 'yearly' }, { date: '2024-02-29', time: '23:59', repeat: 'yearly' }],
    ['event bad time and repeat', { type: 'event', time: '24:00', repeat: 'daily' }, { time: '', repeat: 'none' }],
    ['times from numbers', { type: 'label', createdAt: 5, updatedAt: 'x' }, { createdAt: new Date(5), updatedAt: new Date(NOW) }],
  ])('%s', (_n, fields, expected) => {
    expect(pick(read(fields), Object.keys(expected))).toEqual(expected)
  })

  it.each([
    ['pin x 1.2 is dropped', 'pinMap', 'pin:p', { x: 1.2, y: 0.5 }, 'pins', []],
    ['pin without colour', 'pinMap', 'pin:p', { x: 0.2, y: 1 }, 'pins', [{ id: 'p', x: 0.2, y: 1, color: '#c8d4c0', createdAt: 0 }]],
    ['pin null is removed', 'pinMap', 'pin:p', null, 'pins', []],
    ['empty id part is ignored', 'pinMap', 'pin:', { x: 0, y: 0 }, 'pins', []],
    ['item', 'todo', 'item:i', { text: 'Call', done: 'yes', checkedBy: '' }, 'items', [{ id: 'i', text: 'Call', done: false, createdAt: 0 }]],
    ['item ticked', 'todo', 'item:i', { text: 'Call', done: true, checkedBy: 'Ann', createdAt: 9 }, 'items', [{ id: 'i', text: 'Call', done: true, createdAt: 9, checkedBy: 'Ann' }]],
    ['item without text', 'todo', 'item:i', { done: true }, 'items', []],
    ['slot places 30 → 24', 'signup', 'slot:s', { label: 'A', places: 30 }, 'slots', [{ id: 's', label: 'A', when: '', places: 24, createdAt: 0 }]],
    ['slot places 0 → 1', 'signup', 'slot:s', { label: 'A', places: 0 }, 'slots', [{ id: 's', label: 'A', when: '', places: 1, createdAt: 0 }]],
    ['slot places 2.5 → 3', 'signup', 'slot:s', { label: 'A', places: 2.5 }, 'slots', [{ id: 's', label: 'A', when: '', places: 3, createdAt: 0 }]],
    ['slot places "3" → 1', 'signup', 'slot:s', { label: 'A', places: '3' }, 'slots', [{ id: 's', label: 'A', when: '', places: 1, createdAt: 0 }]],
    ['slot places Infinity → 1', 'signup', 'slot:s', { label: 'A', places: Infinity }, 'slots', [{ id: 's', label: 'A', when: '', places: 1, createdAt: 0 }]],
  ])('%s', (_n, type, key, value, field, expected) => {
    expect(read({ type, [key]: value })[field]).toEqual(expected)
  })

  it('reads claims: trims names, drops blank names and claims of missing slots', () => {
    const r = read({
      type: 'signup',
      'slot:s1': { label: 'Morning' },
      'claim:c1': { slotId: 's1', name: '  Ann  ', at: 3, by: 'u1', contactId: 'k' },
      'claim:c2': { slotId: 's1', name: '   ' },
      'claim:c3': { slotId: 'gone', name: 'Bo' },
      'claim:c4': { slotId: '', name: 'Cy' },
    })
    expect(r.claims).toEqual([{ id: 'c1', slotId: 's1', name: 'Ann', at: 3, by: 'u1', contactId: 'k' }])
  })
})

describe('votes', () => {
  const votesOf = (fields: Record<string, unknown>, options = 3) => readVotes(new Map(Object.entries(fields)), options)
  it.each([
    ['legacy array', { votes: [{ clientId: 'a', selectedOptions: [0] }] }, [{ clientId: 'a', selectedOptions: [0] }]],
    ['legacy object', { votes: { x: { clientId: 'a', selectedOptions: [2, 2, 1] } } }, [{ clientId: 'a', selectedOptions: [2, 1] }]],
    ['legacy member without id', { votes: [{ selectedOptions: [0] }] }, []],
    ['selection filtered to whole in-range numbers', { 'vote:a': { clientId: 'a', selectedOptions: [1.5, -1, 3, '0', 2] } }, [{ clientId: 'a', selectedOptions: [2] }]],
    ['vote: overlays legacy', { votes: [{ clientId: 'a', selectedOptions: [0] }], 'vote:a': { clientId: 'a', selectedOptions: [1] } }, [{ clientId: 'a', selectedOptions: [1] }]],
    ['null withdraws a legacy vote', { votes: [{ clientId: 'a', selectedOptions: [0] }], 'vote:a': null }, []],
    ['empty selection withdraws', { 'vote:a': { clientId: 'a', selectedOptions: [9] } }, []],
  ])('%s', (_n, fields, expected) => {
    expect(votesOf(fields)).toEqual(expected)
  })
})

describe('planRecordPatch', () => {
  const poll = read({ type: 'poll', options: ['a', 'b'], 'vote:u1': { clientId: 'u1', selectedOptions: [0] } })
  const note = read({ type: 'text', x: 10 })
  it.each([
    ['nothing changed writes nothing', note, { x: 10, width: 200, fontSize: 19 }, []],
    ['undefined is skipped', note, { x: undefined }, []],
    ['geometry change', note, { x: 20 }, [['x', 20], ['updatedAt', NOW]]],
    ['kind field change', note, { fontSize: 30 }, [['fontSize', 30], ['updatedAt', NOW]]],
    ['type, id and times are ignored', note, { type: 'label', id: 'z', createdAt: 1, updatedAt: 2 }, []],
    ['keys of other kinds are ignored', note, { options: ['x'] }, []],
    ['read-only document fields are ignored', read({ type: 'document' }), { fileName: 'x.pdf', size: 9, heading: 'H' }, [['heading', 'H'], ['updatedAt', NOW]]],
    ['poll options locked by a vote', poll, { options: ['x'], mode: 'multi' }, []],
    ['poll heading still writable', poll, { heading: 'Q' }, [['heading', 'Q'], ['updatedAt', NOW]]],
    ['withdrawing a vote writes null', poll, { votes: [] }, [['vote:u1', null], ['updatedAt', NOW]]],
    ['the same vote is not rewritten', poll, { votes: [{ clientId: 'u1', selectedOptions: [0] }] }, []],
    ['a new vote', poll, { votes: [{ clientId: 'u1', selectedOptions: [0] }, { clientId: 'u2', selectedOptions: [1] }] },
      [['vote:u2', { clientId: 'u2', selectedOptions: [1] }], ['updatedAt', NOW]]],
  ])('%s', (_n, current, patch, expected) => {
    expect(planRecordPatch(current, patch as Record<string, unknown>, NOW)).toEqual(expected)
  })

  it('poll options change freely without votes', () => {
    const fresh = read({ type: 'poll' })
    expect(planRecordPatch(fresh, { options: ['a'] }, NOW)).toEqual([['options', ['a']], ['updatedAt', NOW]])
  })

  it('writes changed entries only and nulls removed ones', () => {
    const todo = read({ type: 'todo', 'item:a': { id: 'a', text: 'A', done: false, createdAt: 1 }, 'item:b': { id: 'b', text: 'B', done: false, createdAt: 1 } })
    const items = todo.items as { id: string }[]
    const writes = planRecordPatch(todo, { items: [items[0], { id: 'c', text: 'C', done: false, createdAt: 2 }] }, NOW)
    expect(writes).toEqual([['item:c', { id: 'c', text: 'C', done: false, createdAt: 2 }], ['item:b', null], ['updatedAt', NOW]])
  })
})

describe('entry codecs', () => {
  it('shallowEqual compares every key of both', () => {
    expect(shallowEqual({ a: 1 }, { a: 1 })).toBe(true)
    expect(shallowEqual({ a: 1 }, { a: 1, b: undefined })).toBe(true)
    expect(shallowEqual({ a: 1 }, { a: 1, b: 2 })).toBe(false)
    expect(shallowEqual({ a: [] }, { a: [] })).toBe(false)
  })
  it('patchEntries puts the id inside the value', () => {
    expect(patchEntries('pin:', [], [{ id: 'p', x: 0 }])).toEqual([['pin:p', { id: 'p', x: 0 }]])
  })
})

describe('seedRecord', () => {
  it('writes common keys, then the kind fields in registry order', () => {
    const keys = seedRecord({ type: 'poll' }, 4, NOW)
    expect(keys).toEqual([
      ['type', 'poll'], ['x', 0], ['y', 0], ['width', 260], ['height', 200], ['content', ''], ['rotation', 0],
      ['scaleX', 1], ['scaleY', 1], ['zIndex', 4], ['createdAt', NOW], ['updatedAt', NOW],
      ['heading', 'New Poll'], ['options', []], ['mode', 'single'], ['votes', {}],
    ])
  })
  it('writes optional fields only when given and takes media paths from content', () => {
    const image = Object.fromEntries(seedRecord({ type: 'image', content: '/m/x', caption: 'C' }, 0, NOW))
    expect(image).toMatchObject({ filePath: '/m/x', caption: 'C', frameStyle: 'polaroid' })
    const note = Object.fromEntries(seedRecord({ type: 'text' }, 0, NOW))
    expect('heading' in note).toBe(false)
  })
  it('seeds entries one key each', () => {
    const map = Object.fromEntries(seedRecord({ type: 'pinMap', pins: [{ id: 'p1', x: 0.5, y: 0.5 }] }, 0, NOW))
    expect(map['pin:p1']).toEqual({ id: 'p1', x: 0.5, y: 0.5 })
  })
})

describe('orderedObjects', () => {
  const rec = (id: string, type = 'text', zIndex = 0) => read({ type, zIndex }, id)
  it.each([
    ['zOrder duplicates count at the last occurrence; missing ids go on top', [rec('a'), rec('b'), rec('c')], ['a', 'b', 'a'], ['b', 'a', 'c']],
    ['a pin map goes below all', [rec('m', 'pinMap'), rec('a'), rec('b')], ['a', 'm', 'b'], ['m', 'a', 'b']],
    ['empty zOrder sorts by zIndex, stable', [rec('a', 'text', 2), rec('b', 'text', 1), rec('c', 'text', 1)], [], ['b', 'c', 'a']],
    ['ids without a record are skipped', [rec('a')], ['x', 'a', 'y'], ['a']],
  ])('%s', (_n, records, z, expected) => {
    expect(orderedObjects(records, z).map((r) => r.id)).toEqual(expected)
  })
})

describe('readThread', () => {
  it('defaults every key', () => {
    expect(readThread('t', new Map(Object.entries({ style: 'silk', sourceObjectId: 5 })), NOW)).toEqual({
      id: 't', sourceObjectId: '', sourcePinId: '', targetObjectId: '', targetPinId: '', style: 'red', createdAt: new Date(NOW), updatedAt: new Date(NOW),
    })
  })
})

describe('registry', () => {
  it('names tips, flat, rigid and placeable kinds', () => {
    expect(recordKinds.folderLink.tip).toBe('Link another board')
    expect(recordKinds.contactCard.tip).toBe('Place a contact card')
    expect(recordKinds.todo.tip).toBe('Add to-do list')
    expect(recordKinds.text.icon).toBe('note')
    expect(recordKinds.folder.placeable).toBe(false)
  })
  it('names an icon of the set for every kind', () => {
    for (const kind of KIND_NAMES) expect(isIconName(recordKinds[kind].icon), kind).toBe(true)
  })
  it('tallies counts with singular and plural words', () => {
    expect(tallyText({ text: 1, pinMap: 2, folder: 5, contactCard: 3 })).toBe('1 note · 2 maps · 3 people')
  })
  it('tilts the same id the same way within ±1.5°', () => {
    for (const id of ['a', 'b', '0f8fad5b-d9cb-469f-a165-70867728950e', 'Ünïcode😀']) {
      const t = rotationJitter(id)
      expect(t).toBe(rotationJitter(id))
      expect(Math.abs(t)).toBeLessThanOrEqual(1.5)
      expect(Math.round(t * 100)).toBeCloseTo(t * 100, 6)
    }
  })
})
