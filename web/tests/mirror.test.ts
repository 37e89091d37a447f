import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { mirrorSharedMap } from '../app/lib/docSession'

function setup() {
  const doc = new Y.Doc()
  const shared = doc.getMap<Y.Map<unknown>>('objects')
  for (const id of ['a', 'b', 'c']) shared.set(id, new Y.Map([['n', id]]))
  const reads: string[] = []
  const target = new Map<string, string>()
  const list: string[] = []
  const added: string[] = []
  const stop = mirrorSharedMap(shared, (id, m) => { reads.push(id); return `${id}:${m.get('n')}` }, target, list, (id) => added.push(id))
  reads.length = 0
  return { doc, shared, reads, target, list, added, stop }
}

describe('mirrorSharedMap', () => {
  it('reads everything once, then only what a change touched', () => {
    const { shared, reads, list } = setup()
    expect(list).toEqual(['a:a', 'b:b', 'c:c'])
    shared.get('b')!.set('n', 'B')
    expect(reads).toEqual(['b'])
    expect(list).toEqual(['a:a', 'b:B', 'c:c'])
  })

  it('drops deleted ids, reads added ones and reports additions with the transaction', () => {
    const { doc, shared, reads, target, list, added } = setup()
    doc.transact(() => {
      shared.delete('a')
      shared.set('d', new Y.Map([['n', 'd']]))
      shared.get('c')!.set('n', 'C')
    })
    expect(reads.sort()).toEqual(['c', 'd'])
    expect([...target.keys()]).toEqual(['b', 'c', 'd'])
    expect(list).toEqual(['b:b', 'c:C', 'd:d'])
    expect(added).toEqual(['d'])
  })

  it('stops when told', () => {
    const { shared, reads, stop } = setup()
    stop()
    shared.get('a')!.set('n', 'x')
    expect(reads).toEqual([])
  })
})
