import { describe, expect, it } from 'vitest'
import { makeCardSearch } from '../app/lib/cardSearch'

const cards = [
  { id: 'a', name: 'Ann Bell', role: 'Treasurer', org: 'Tenants', dept: '', lines: ['ann@example.org'] },
  { id: 'b', name: 'Bo Carr', role: 'Chair', org: 'Annex Co-op', dept: 'Kitchen', lines: [] },
  { id: 'c', name: 'Cy Dunn', role: '', org: '', dept: '', lines: ['+44 20 7946 0000'] },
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
