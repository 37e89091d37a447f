import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { BoardModel, recordPatcher } from '../app/lib/board/boardDoc'
import { newItem, orderItems, todoFoot, toggleItem, type TodoItem } from '../app/lib/records/todo'

const item = (over: Partial<TodoItem> = {}): TodoItem => ({ id: 'i', text: 'Flyers', done: false, createdAt: 1, ...over })

describe('ticking', () => {
  it.each([
    ['a named person signs the tick', item(), 'Ann', { done: true, checkedBy: 'Ann' }],
    ['a default name does not', item(), 'User_ab12', { done: true }],
    ['an unset name does not', item(), '  ', { done: true }],
    ['unticking removes the name', item({ done: true, checkedBy: 'Ann' }), 'Bo', { done: false }],
  ])('%s', (_n, before, name, expected) => {
    const after = toggleItem(before, name)
    expect({ done: after.done, ...(after.checkedBy ? { checkedBy: after.checkedBy } : {}) }).toEqual(expected)
    expect('checkedBy' in after).toBe('checkedBy' in expected)
  })

  it('two people ticking different items at once both stay', () => {
    const a = new Y.Doc(); const b = new Y.Doc()
    const ma = new BoardModel(a); const mb = new BoardModel(b)
    ma.createObject({ id: 't', type: 'todo', items: [item({ id: 'x' }), item({ id: 'y', createdAt: 2 })] })
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    for (const [m, id, name] of [[ma, 'x', 'Ann'], [mb, 'y', 'Bo']] as const) {
      const rec = () => m.record('t')!
      const { setEntry } = recordPatcher(() => m, rec)
      setEntry('items', id, toggleItem((rec().items as TodoItem[]).find((i) => i.id === id)!, name))
    }
    Y.applyUpdate(a, Y.encodeStateAsUpdate(b))
    expect((ma.record('t')!.items as TodoItem[]).map((i) => [i.id, i.done, i.checkedBy])).toEqual([['x', true, 'Ann'], ['y', true, 'Bo']])
  })
})

describe('items', () => {
  it('are ordered by time, then id', () => {
    expect(orderItems([item({ id: 'b', createdAt: 2 }), item({ id: 'c', createdAt: 1 }), item({ id: 'a', createdAt: 2 })]).map((i) => i.id)).toEqual(['c', 'a', 'b'])
  })
  it('are added trimmed, never blank, and counted in the foot', () => {
    expect(newItem('   ', 5, 'n')).toBeNull()
    expect(newItem('  <b>Call</b> ', 5, 'n')).toEqual({ id: 'n', text: '<b>Call</b>', done: false, createdAt: 5 })
    expect(todoFoot([])).toBe('')
    expect(todoFoot([item({ done: true }), item()])).toBe('1 of 2 done')
  })
})

describe('sub-entries against a lagging copy of the record', () => {
  it.each([
    ['to-do items', 'todo', 'items', { id: 'theirs', text: 'Theirs', done: false, createdAt: 1 }, { id: 'mine', text: 'Mine', done: false, createdAt: 2 }],
    ['claims', 'signup', 'claims', { id: 'theirs', slotId: 's', name: 'Bo', at: 1, by: '' }, { id: 'mine', slotId: 's', name: 'Ann', at: 2, by: '' }],
    ['votes', 'poll', 'votes', { id: 'bo', clientId: 'bo', selectedOptions: [1] }, { id: 'ann', clientId: 'ann', selectedOptions: [0] }],
  ])('a peer\'s %s that arrived after the face last drew stay', (_n, type, field, theirs, mine) => {
    const a = new Y.Doc(); const b = new Y.Doc()
    const ma = new BoardModel(a); const mb = new BoardModel(b)
    ma.createObject({ id: 'r', type: type as 'todo', options: ['x', 'y'], slots: [{ id: 's', label: 'S', when: '', places: 1, createdAt: 1 }] })
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    const drawn = ma.record('r')!
    recordPatcher(() => mb, () => mb.record('r')!).setEntry(field, theirs.id, theirs)
    Y.applyUpdate(a, Y.encodeStateAsUpdate(b))
    recordPatcher(() => ma, () => drawn).setEntry(field, mine.id, mine)
    const ids = (ma.record('r')![field] as { id?: string; clientId?: string }[]).map((e) => e.id ?? e.clientId).sort()
    expect(ids).toEqual([mine.id, theirs.id].sort())
  })
})
