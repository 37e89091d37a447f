import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import WebSocket from 'ws'
import {
  cardPatchEntries, cleanCardField, cleanCardName, compareCards, copyCard, emptyCard, findByName, isIndexPhotoPath,
  mergeCardEdit, orderedLines, readCard, type Card, type ContactLine,
} from '../app/lib/cards/card'
import { filterCards, makeCardSearch } from '../app/lib/cards/search'
import { useCardIndex } from '../app/stores/cardIndex'
import { useHostSession } from '../app/stores/hostSession'
import { socketFactory } from '../app/stores/crdtSession'
import { setCurrentOffice } from '../app/lib/officeStorage'
import { startFakeHost, type HostHandle } from '../e2e/fakeHost'

const line = (id: string, value: string, kind: ContactLine['kind'] = 'phone', createdAt = 1): ContactLine => ({ id, kind, value, createdAt })
const card = (over: Partial<Card> = {}): Card => ({ ...copyCard(emptyCard), id: 'c1', name: 'Ann', createdAt: 5, updatedAt: 5, ...over })
const lines = (...l: ContactLine[]) => Object.fromEntries(l.map((x) => [x.id, x]))

describe('card fields', () => {
  it.each([
    ['a name of spaces is empty', cleanCardName('   '), ''],
    ['a name is trimmed', cleanCardName('  Ann Lee \n'), 'Ann Lee'],
    ['a 70-unit name keeps 60', cleanCardName('n'.repeat(70)), 'n'.repeat(60)],
    ['a 130-unit role keeps 120', cleanCardField('r'.repeat(130)), 'r'.repeat(120)],
    ['a pair cut in half at 60 loses its first half', cleanCardName(`${'a'.repeat(59)}😀b`), 'a'.repeat(59)],
    ['a pair that ends at 60 stays whole', cleanCardName(`${'a'.repeat(58)}😀b`), `${'a'.repeat(58)}😀`],
    ['a pair cut in half at 120 loses its first half', cleanCardField(`${'a'.repeat(119)}😀`), 'a'.repeat(119)],
  ])('%s', (_name, got, want) => { expect(got).toBe(want) })

  it('reads what a peer stored, and only that', () => {
    const map = new Map<string, unknown>([
      ['name', 'Ann'], ['role', 7], ['org', 'Dock Co'], ['updatedAt', Number.NaN],
      ['line:a', { id: 'x', kind: 'fax', value: '555', createdAt: 3 }], ['line:b', null], ['line:c', { value: 4 }], ['line:', { value: 'no id' }],
      ['line:d', { kind: 'email', value: 'a@b', createdAt: 'soon' }], ['photoPath', '/media/index/images/abc'],
    ])
    expect(readCard('c9', map, 1234)).toEqual({
      id: 'c9', name: 'Ann', role: '', org: 'Dock Co', dept: '', note: '', photoPath: '/media/index/images/abc',
      lines: { a: line('a', '555', 'other', 3), d: line('d', 'a@b', 'email', 0) }, createdAt: 1234, updatedAt: 1234,
    })
  })

  it('sorts by name ignoring case and accents, then by age; finds the first by name in map order', () => {
    const cards = [card({ id: 'b', name: 'anna', createdAt: 9 }), card({ id: 'z', name: 'Zoë' }), card({ id: 'a', name: 'Anna', createdAt: 2 }), card({ id: 'e', name: 'Émile' })]
    expect([...cards].sort(compareCards).map((c) => c.id)).toEqual(['a', 'b', 'e', 'z'])
    expect(findByName(cards, '  ANNA ')?.id).toBe('b')
    expect(findByName(cards, 'emile')).toBeNull()
    expect(findByName(cards, '   ')).toBeNull()
    expect(orderedLines({ lines: lines(line('q', '', 'phone', 2), line('p', '', 'phone', 2), line('r', '', 'phone', 1)) }).map((l) => l.id)).toEqual(['r', 'p', 'q'])
  })

  it.each([
    ['/media/index/images/abc123xyz0', true],
    ['/media/index/files/a', true],
    ['/media/index/images/ABC', false],
    ['/media/index/pictures/abc', false],
    ['/media/folders/f1/images/abc', false],
    ['/media/index/images/abc?x=1', false],
    ['/media/index/images/../../api/session', false],
    ['https://elsewhere.example/media/index/images/abc', false],
    ['javascript:alert(1)', false],
    ['', false],
  ])('%s is an index photograph: %s', (path, want) => { expect(isIndexPhotoPath(path)).toBe(want) })
})

describe('mergeCardEdit', () => {
  // base: the card when A opened the editor; current: the card when A saves; edited: A's working copy.
  const base = card({ role: 'Clerk', note: '', lines: lines(line('l1', '555-1'), line('l2', ''), line('l3', 'a@b', 'email')) })
  it.each<[string, Partial<Card>, Partial<Card>, Partial<Card>]>([
    ['B changed the role and added a line, A changed the note: all three stay',
      { role: 'Chair', lines: { ...base.lines, l4: line('l4', 'new', 'signal', 9) } },
      { note: 'met at the dock' },
      { note: 'met at the dock', lines: { ...base.lines, l4: line('l4', 'new', 'signal', 9) } }],
    ['A removed a line that was blank while B typed into it: B\'s line stays',
      { lines: { ...base.lines, l2: line('l2', '555-2') } },
      { lines: lines(line('l1', '555-1'), line('l3', 'a@b', 'email')) },
      { lines: lines(line('l1', '555-1'), line('l2', '555-2'), line('l3', 'a@b', 'email')) }],
    ['A changed a line that B removed: A\'s line is written again',
      { lines: lines(line('l2', ''), line('l3', 'a@b', 'email')) },
      { lines: { ...base.lines, l1: line('l1', '555-9') } },
      { lines: lines(line('l1', '555-9'), line('l2', ''), line('l3', 'a@b', 'email')) }],
    ['A left a line alone that B removed: it stays removed',
      { lines: lines(line('l1', '555-1'), line('l2', '')) },
      {},
      { lines: lines(line('l1', '555-1'), line('l2', '')) }],
    ['A removed a filled line that B left alone: it goes',
      {},
      { lines: lines(line('l2', ''), line('l3', 'a@b', 'email')) },
      { lines: lines(line('l2', ''), line('l3', 'a@b', 'email')) }],
    ['A left a line alone that B changed: B\'s value stays',
      { lines: { ...base.lines, l3: line('l3', 'c@d', 'email') } },
      { name: 'Ann Lee' },
      { name: 'Ann Lee', lines: { ...base.lines, l3: line('l3', 'c@d', 'email') } }],
    ['both changed the role: A\'s save carries A\'s role',
      { role: 'Chair' },
      { role: 'Treasurer' },
      { role: 'Treasurer', lines: base.lines }],
  ])('%s', (_name, theirs, mine, want) => {
    const current = { ...base, ...theirs }
    const edited = { ...copyCard(base), ...mine }
    expect(mergeCardEdit(current, edited, base)).toEqual(want)
  })
})

describe('cardPatchEntries', () => {
  const c = card({ lines: lines(line('l1', '555'), line('l2', 'x')) })
  it('writes cleaned fields, changed lines, null for removed ones and always the time', () => {
    expect(cardPatchEntries(c, {}, 77)).toEqual([['updatedAt', 77]])
    expect(cardPatchEntries(c, { name: '  ', role: ` ${'r'.repeat(125)}`, photoPath: ' /media/index/images/p ', lines: { l1: line('zz', '555'), l3: line('l3', 'new') } }, 78)).toEqual([
      ['name', ''], ['role', 'r'.repeat(120)], ['photoPath', ' /media/index/images/p '],
      ['line:l3', line('l3', 'new')], ['line:l2', null], ['updatedAt', 78],
    ])
  })
})

// Two devices' stores against a real y-websocket server.
describe('the cardIndex store', () => {
  let host: HostHandle
  beforeAll(async () => {
    host = await startFakeHost({ officeId: 'off1' })
    socketFactory.WebSocketImpl = WebSocket as unknown as typeof globalThis.WebSocket
    setCurrentOffice('off1')
  })
  afterAll(async () => { setCurrentOffice(null); await host.close() })
  const stores: ReturnType<typeof useCardIndex>[] = []
  afterEach(() => { while (stores.length) stores.pop()!.destroy() })

  function device(wsUrl: string | null = `ws://127.0.0.1:${host.wsPort}`) {
    setActivePinia(createPinia())
    useHostSession().$patch({ status: 'ready', session: { wsUrl, wsPort: host.wsPort, httpPort: host.httpPort, officeId: 'off1' } as never })
    const s = useCardIndex()
    stores.push(s)
    return s
  }
  const until = async (what: string, check: () => boolean) => {
    const end = Date.now() + 5000
    while (!check()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
      await new Promise((r) => setTimeout(r, 10))
    }
  }

  it('shares one connection between holds and forgets everything after the last release', async () => {
    const a = device()
    expect(a.status).toBe('idle')
    expect(a.createCard('Ann')).toBeNull()
    await a.whenSynced()
    await Promise.all([a.connect(), a.connect()])
    await a.whenSynced()
    expect(a.canWrite).toBe(true)
    expect(a.createCard('   ')).toBeNull()
    const id = a.createCard(` ${'n'.repeat(70)} `, { role: 'r'.repeat(130), lines: { l1: line('zz', '555') } })!
    expect(a.cards.get(id)).toMatchObject({ name: 'n'.repeat(60), role: 'r'.repeat(120), lines: { l1: line('l1', '555') } })
    a.release()
    expect(a.status).toBe('connected')
    a.release()
    expect(a.status).toBe('idle')
    expect(a.cardCount).toBe(0)
    expect(a.synced).toBe(false)
  })

  it('carries edits of different fields from two devices into one card', async () => {
    const a = device()
    const b = device()
    await Promise.all([a.connect(), b.connect()])
    await Promise.all([a.whenSynced(), b.whenSynced()])
    const id = a.createCard('Bo', { lines: { l1: line('l1', '555') } })!
    await until('the card on b', () => b.cards.has(id))
    const baseA = copyCard(a.cards.get(id)!)
    const baseB = copyCard(b.cards.get(id)!)
    b.updateCard(id, mergeCardEdit(b.cards.get(id)!, { ...baseB, role: 'Chair', lines: { ...baseB.lines, l2: line('l2', 'b@c', 'email', 4) } }, baseB))
    await until('b\'s role on a', () => a.cards.get(id)!.role === 'Chair')
    a.updateCard(id, mergeCardEdit(a.cards.get(id)!, { ...baseA, note: 'call after six' }, baseA))
    await until('a\'s note on b', () => b.cards.get(id)!.note === 'call after six')
    for (const s of [a, b]) expect(s.cards.get(id)).toMatchObject({ role: 'Chair', note: 'call after six', lines: { l1: line('l1', '555'), l2: line('l2', 'b@c', 'email', 4) } })

    b.deleteLine(id, 'l1')
    await until('the removed line on a', () => !('l1' in a.cards.get(id)!.lines))
    a.deleteCard(id)
    await until('the deletion on b', () => !b.cards.has(id))
    expect(b.orderedCards.map((c) => c.id)).not.toContain(id)
  })

  it('reads as closed for good when the host serves another office', async () => {
    setCurrentOffice('other')
    try {
      const a = device()
      await a.connect()
      await a.whenSynced()
      expect(a.status).toBe('closed')
      expect([a.isUnreachable, a.canWrite, a.lost]).toEqual([true, false, false])
    } finally {
      setCurrentOffice('off1')
    }
  })

  it('reads as disconnected without an address, and keeps what is written for later', async () => {
    const a = device(null)
    await a.connect()
    expect(a.status).toBe('disconnected')
    expect(a.isUnreachable).toBe(true)
    expect(a.canWrite).toBe(false)
    await a.whenSynced()
    expect(a.createCard('Offline Ann')).not.toBeNull()
  })
})

describe('finding cards', () => {
  const cards = [
    card({ id: 'ann', name: 'Ann Byrne', org: 'Dock Crew', createdAt: 1 }),
    card({ id: 'joanna', name: 'Joanna Kim', role: 'Treasurer', createdAt: 2 }),
    card({ id: 'mara', name: 'Mara Okafor', org: 'Harbour Tenants Union', dept: 'Legal', lines: lines(line('l1', '+44 7700 900123'), line('l2', 'mara@htu.example', 'email')) }),
    card({ id: 'tom', name: 'Tomas Reyes', org: 'Annex Print Shop' }),
    card({ id: 'zed', name: 'Zed', role: 'Mara\'s deputy' }),
  ]
  it.each([
    ['ann', ['ann', 'joanna', 'tom']],
    ['  ANN ', ['ann', 'joanna', 'tom']],
    ['7700 900', ['mara']],
    ['legal', ['mara']],
    ['@htu', ['mara']],
    ['', ['ann', 'joanna', 'mara', 'tom', 'zed']],
    ['nobody', []],
  ])('the filter %j keeps %j in order', (query, want) => { expect(filterCards(cards, query).map((c) => c.id)).toEqual(want) })

  const search = makeCardSearch(cards)
  it.each([
    ['a misspelt name', 'Mra Okafro', 'mara'],
    ['a misspelt surname alone', 'Reyez', 'tom'],
    ['the organization', 'harbor tenants', 'mara'],
    ['any case', 'JOANNA', 'joanna'],
    ['a role', 'tresurer', 'joanna'],
  ])('finds %s first', (_what, query, first) => { expect(search(query)[0]?.id).toBe(first) })

  it('puts the name before other fields, gives the list for a blank query and nothing for a stranger', () => {
    expect(search('mara').map((c) => c.id).slice(0, 2)).toEqual(['mara', 'zed'])
    expect(search('   ').map((c) => c.id)).toEqual(cards.map((c) => c.id))
    expect(search('qqqqxxxx')).toEqual([])
  })
})
