import { describe, expect, it } from 'vitest'
import { FADE_MS, Fades } from '../app/lib/board/fades'

const m = (...ids: string[]) => new Map(ids.map((id) => [id, { id }]))

describe('thread fades', () => {
  it('the board as opened does not fade; later arrivals fade in and removals fade out, each for one fade', () => {
    const f = new Fades<{ id: string }>()
    f.update(m('a', 'b'), 10)
    expect(f.freshIds(10).size).toBe(0)
    f.update(m('a', 'b', 'c'), 100)
    f.update(m('a', 'c'), 120)
    expect([...f.freshIds(120)]).toEqual(['c'])
    expect(f.leavingItems(120)).toEqual([{ id: 'b' }])
    expect(f.nextEnd()).toBe(100 + FADE_MS)
    expect(f.freshIds(100 + FADE_MS).size).toBe(0)
    expect(f.leavingItems(120 + FADE_MS)).toEqual([])
    expect(f.nextEnd()).toBeNull()
  })

  it('a board opened empty fades in its first thread', () => {
    const f = new Fades<{ id: string }>()
    f.update(m(), 0)
    f.update(m('a'), 5)
    expect([...f.freshIds(5)]).toEqual(['a'])
  })

  it('an item that comes back while fading out fades in instead, and one removed while fading in fades out', () => {
    const f = new Fades<{ id: string }>()
    f.update(m('a'), 0)
    f.update(m(), 10)
    f.update(m('a'), 20)
    expect(f.leavingItems(20)).toEqual([])
    expect([...f.freshIds(20)]).toEqual(['a'])
    f.update(m(), 30)
    expect(f.freshIds(30).size).toBe(0)
    expect(f.leavingItems(30)).toEqual([{ id: 'a' }])
  })

  it('a list with the same ids only takes the newer items; one that adds or drops ids fades as a map would', () => {
    const f = new Fades<{ id: string; v: number }>()
    const l = (v: number, ...ids: string[]) => ids.map((id) => ({ id, v }))
    f.updateList(l(0, 'a', 'b'), (it) => it.id, 0)
    f.updateList(l(1, 'b', 'a'), (it) => it.id, 10)
    expect(f.freshIds(10).size).toBe(0)
    f.updateList(l(2, 'a'), (it) => it.id, 20)
    // The item that fades out is the one last drawn.
    expect(f.leavingItems(20)).toEqual([{ id: 'b', v: 1 }])
    f.updateList(l(3, 'a', 'c'), (it) => it.id, 30)
    expect([...f.freshIds(30)]).toEqual(['c'])
  })

  it('items redrawn in place are the ones that fade out later; unknown ones start nothing', () => {
    const f = new Fades<{ id: string; v: number }>()
    f.updateList([{ id: 'a', v: 0 }, { id: 'b', v: 0 }], (it) => it.id, 0)
    f.replace([{ id: 'b', v: 1 }, { id: 'ghost', v: 1 }], (it) => it.id, 10)
    expect(f.freshIds(10).size).toBe(0)
    f.updateList([{ id: 'a', v: 2 }], (it) => it.id, 20)
    expect(f.leavingItems(20)).toEqual([{ id: 'b', v: 1 }])
  })
})
