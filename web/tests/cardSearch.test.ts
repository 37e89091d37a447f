import { describe, expect, it } from 'vitest'
import { copyCard, emptyCard, type Card, type ContactLine } from '../app/lib/cards/card'
import { makeCardSearch } from '../app/lib/cards/search'

const card = (id: string, name: string, role: string, org: string, dept: string, values: string[]): Card => ({
  ...copyCard(emptyCard), id, name, role, org, dept,
  lines: Object.fromEntries(values.map((value, i) => [`l${i}`, { id: `l${i}`, kind: 'other', value, createdAt: i } as unknown as ContactLine])),
})
const cards = [
  card('a', 'Ann Bell', 'Treasurer', 'Tenants', '', ['ann@example.org']),
  card('b', 'Bo Carr', 'Chair', 'Annex Co-op', 'Kitchen', []),
  card('c', 'Cy Dunn', '', '', '', ['+44 20 7946 0000']),
]

describe('makeCardSearch', () => {
  const search = makeCardSearch(cards)
  it.each([
    ['', ['a', 'b', 'c']],
    ['   ', ['a', 'b', 'c']],
    ['bell', ['a']],
    ['annex co-op', ['b']],
    ['TREASURER', ['a']],
    ['kitchen', ['b']],
    ['7946', ['c']],
    ['zzzz', []],
  ])('%j finds %j', (q, ids) => {
    expect(search(q).map((c) => c.id)).toEqual(ids)
  })
  it('ranks a name above an organisation that matches as well', () => {
    expect(search('Ann')[0]!.id).toBe('a')
  })
})
