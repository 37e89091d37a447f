import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { BoardModel } from '../app/lib/board/boardDoc'
import {
  canPost, clampPlaces, cloneForm, formFromSheet, nameOnSlot, newClaim, newRow, openLinesShown, postSheet, sheetFoot, sheetTally, slotLayout, struckText,
  type Claim, type Slot,
} from '../app/lib/records/signup'

const slot = (id: string, places: number, createdAt = 1, label = id): Slot => ({ id, label, when: '', places, createdAt })
const claim = (id: string, slotId: string, at: number, name = id): Claim => ({ id, slotId, name, at, by: '' })
const seating = (slots: Slot[], claims: Claim[]) =>
  slotLayout(slots, claims).map((l) => ({ slot: l.slot.id, seated: l.seated.map((c) => c.id), reserves: l.reserves.map((c) => c.id), open: l.open }))

describe('seating and reserves', () => {
  it.each([
    ['earliest claims are seated', [slot('s', 2)], [claim('c3', 's', 30), claim('c1', 's', 10), claim('c2', 's', 20)],
      [{ slot: 's', seated: ['c1', 'c2'], reserves: ['c3'], open: 0 }]],
    ['equal claim times go by id', [slot('s', 1)], [claim('zed', 's', 5), claim('amy', 's', 5)],
      [{ slot: 's', seated: ['amy'], reserves: ['zed'], open: 0 }]],
    ['a removed claim seats the reserve', [slot('s', 2)], [claim('c1', 's', 10), claim('c3', 's', 30)],
      [{ slot: 's', seated: ['c1', 'c3'], reserves: [], open: 0 }]],
    ['places lowered below the seated count', [slot('s', 1)], [claim('c1', 's', 10), claim('c2', 's', 20), claim('c3', 's', 30)],
      [{ slot: 's', seated: ['c1'], reserves: ['c2', 'c3'], open: 0 }]],
    ['open places and slot order by creation, then id', [slot('b', 3, 2), slot('a', 1, 2), slot('c', 1, 1)], [claim('x', 'b', 1)],
      [{ slot: 'c', seated: [], reserves: [], open: 1 }, { slot: 'a', seated: [], reserves: [], open: 1 }, { slot: 'b', seated: ['x'], reserves: [], open: 2 }]],
  ])('%s', (_n, slots, claims, expected) => {
    expect(seating(slots, claims)).toEqual(expected)
  })

  it.each([
    ['open places, nobody signing here', 2, 1, false, 1],
    ['open places, signing here', 2, 1, true, 1],
    ['full, nobody signing here', 1, 1, false, 0],
    ['filled while signing here: the input keeps its line', 1, 1, true, 1],
    ['over-full while signing here', 1, 3, true, 1],
  ])('open lines shown: %s', (_n, places, claims, signingHere, shown) => {
    const line = slotLayout([slot('s', places)], Array.from({ length: claims }, (_, i) => claim(`c${i}`, 's', i)))[0]!
    expect(openLinesShown(line, signingHere)).toBe(shown)
  })

  it('tallies seated names over places', () => {
    const t = sheetTally(slotLayout([slot('a', 2), slot('b', 1)], [claim('1', 'a', 1), claim('2', 'a', 2), claim('3', 'a', 3)]))
    expect(t).toEqual({ taken: 2, places: 3 })
    expect([sheetFoot(t), sheetFoot({ taken: 0, places: 1 })]).toEqual(['2 of 3 places taken', '0 of 1 place taken'])
  })

  it('knows a name on the slot, trimmed and without case', () => {
    const [line] = slotLayout([slot('s', 1)], [claim('1', 's', 1, 'Ann'), claim('2', 's', 2, 'Émile')])
    expect([nameOnSlot(line!, ' ann '), nameOnSlot(line!, 'émile'), nameOnSlot(line!, 'Bo'), nameOnSlot(line!, '')]).toEqual([true, true, false, false])
  })

  it('the last place claimed by two devices at once seats one on both', () => {
    const a = new Y.Doc(); const b = new Y.Doc()
    const ma = new BoardModel(a); const mb = new BoardModel(b)
    ma.createObject({ id: 'sh', type: 'signup', slots: [slot('s', 1)] })
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    ma.updateObject('sh', { claims: [claim('ca', 's', 100, 'Ann')] })
    mb.updateObject('sh', { claims: [claim('cb', 's', 101, 'Bo')] })
    Y.applyUpdate(a, Y.encodeStateAsUpdate(b)); Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    for (const m of [ma, mb]) {
      const r = m.record('sh')!
      expect(seating(r.slots as Slot[], r.claims as Claim[])).toEqual([{ slot: 's', seated: ['ca'], reserves: ['cb'], open: 0 }])
    }
  })
})

describe('places', () => {
  it.each([[3, 3], [2.5, 3], [0, 1], [30, 24], ['7', 7], ['', 1], ['x', 1], [NaN, 1], [undefined, 1]])('%s reads %i', (v, n) => {
    expect(clampPlaces(v)).toBe(n)
  })
})

describe('posting the form', () => {
  const uuid = () => { let n = 0; return () => `new-${++n}` }
  const sheet = () => ({
    heading: 'Fair',
    slots: [slot('tea', 2, 1, 'Tea tent'), slot('cake', 3, 2, 'Cakes')],
    claims: [claim('c1', 'tea', 1, 'Ann'), claim('c2', 'cake', 2, 'Bo'), claim('c3', 'cake', 3, 'Cy'), claim('c4', 'cake', 4, 'Di')],
  })

  it('writes only what the form changed over what others changed meanwhile', () => {
    const start = sheet()
    const base = formFromSheet(start.heading, start.slots)
    const form = cloneForm(base)
    form.rows[0]!.label = '  Tea and coffee  '
    form.rows.push({ ...newRow('r1'), label: 'Litter pick', when: ' 14:00 ', places: '2' }, newRow('r2'), { ...newRow('r3'), label: 'Stalls' })
    // Meanwhile another device renamed the sheet, moved the tea tent's time, and added a slot and a claim.
    const now = { ...start, heading: 'Summer fair',
      slots: [{ ...start.slots[0]!, when: '10:00' }, start.slots[1]!, slot('raffle', 1, 3, 'Raffle')],
      claims: [...start.claims, claim('c5', 'tea', 5, 'Ed')] }
    const post = postSheet(now, base, form, 1000, uuid())
    expect(post.heading).toBe('Summer fair')
    expect(post.slots).toEqual([
      { id: 'tea', label: 'Tea and coffee', when: '10:00', places: 2, createdAt: 1 },
      now.slots[1], now.slots[2],
      { id: 'new-1', label: 'Litter pick', when: '14:00', places: 2, createdAt: 1000 },
      { id: 'new-2', label: 'Stalls', when: '', places: 1, createdAt: 1001 },
    ])
    expect(post.claims).toBeUndefined()
  })

  it('a struck slot leaves with its names; an emptied job keeps the old one; a changed heading is trimmed', () => {
    const start = sheet()
    const base = formFromSheet(start.heading, start.slots)
    const form = cloneForm(base)
    form.heading = '  Fair day '
    form.rows[1]!.struck = true
    form.rows[0]!.label = '   '
    form.rows[0]!.places = 40
    const post = postSheet(start, base, form, 1000, uuid())
    expect(post).toEqual({ heading: 'Fair day', slots: [{ ...start.slots[0]!, places: 24 }], claims: [start.claims[0]] })
  })

  it('striking three names and posting removes the slot and its claims in the document', () => {
    const doc = new Y.Doc()
    const m = new BoardModel(doc)
    const start = sheet()
    m.createObject({ id: 'sh', type: 'signup', ...start })
    const base = formFromSheet(start.heading, start.slots)
    const form = cloneForm(base)
    form.rows[1]!.struck = true
    const r = m.record('sh')!
    m.updateObject('sh', { ...postSheet({ heading: r.heading as string, slots: r.slots as Slot[], claims: r.claims as Claim[] }, base, form, 5, uuid()) })
    const map = m.objects.get('sh')!
    expect(['slot:cake', 'claim:c2', 'claim:c3', 'claim:c4'].map((k) => map.get(k))).toEqual([null, null, null, null])
    expect(seating(m.record('sh')!.slots as Slot[], m.record('sh')!.claims as Claim[])).toEqual([{ slot: 'tea', seated: ['c1'], reserves: [], open: 1 }])
  })

  it.each([
    ['an empty added row', [newRow('r')], false],
    ['an added row with a job', [{ ...newRow('r'), label: 'Tea' }], true],
    ['only struck slots', [{ ...newRow('x'), slotId: 's', struck: true }], false],
    ['an existing slot', [{ ...newRow('x'), slotId: 's' }], true],
  ])('post is offered: %s', (_n, rows, expected) => {
    expect(canPost({ heading: '', rows })).toBe(expected)
  })
  it('struck rows say how many names go', () => {
    expect([struckText(0), struckText(1), struckText(3)]).toEqual(['struck', 'struck with 1 name', 'struck with 3 names'])
  })
})

describe('signing', () => {
  it.each([
    ['own name takes own card', 'Ann', { userName: 'Ann', contactId: 'me' }, 'me'],
    ['own name without a card has none', 'Ann', { userName: 'Ann' }, undefined],
    ['another name takes the index card', 'Bo', { userName: 'Ann', contactId: 'me' }, 'card-bo'],
    ['an unknown name has none', 'Cy', { userName: 'Ann' }, undefined],
  ])('%s', (_n, name, own, contactId) => {
    const c = newClaim({ id: 'c', slotId: 's', name: ` ${name} `, now: 9, userId: 'u', own, findCard: (n) => (n === 'Bo' ? 'card-bo' : null) })
    expect(c).toEqual({ id: 'c', slotId: 's', name, at: 9, by: 'u', ...(contactId ? { contactId } : {}) })
  })
  it('a blank name signs nothing', () => {
    expect(newClaim({ id: 'c', slotId: 's', name: '  ', now: 1, userId: '' })).toBeNull()
  })
})
