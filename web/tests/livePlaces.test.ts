import { describe, expect, it } from 'vitest'
import { LivePlaces } from '../app/lib/board/livePlaces'

type R = { id: string; x: number; y: number }
type O = { x?: number; y?: number }
const list: R[] = [{ id: 'a', x: 0, y: 0 }, { id: 'b', x: 100, y: 0 }, { id: 'c', x: 200, y: 0 }]
const byId = (records: R[]) => (id: string) => records.find((r) => r.id === id)

describe('LivePlaces', () => {
  // Each step: the overrides of a frame (same record list unless `records` is given), then where a, b and c are
  // drawn and which of them are still the object drawn in the step before.
  const steps: { name: string; overrides: Map<string, O>; records?: R[]; xs: number[]; kept: string[] }[] = []
  const drag1 = new Map<string, O>([['a', { x: 20, y: 0 }]])
  const drag2 = new Map<string, O>([['a', drag1.get('a')!], ['b', { x: 140, y: 20 }]])
  const moved: R[] = [list[0]!, { id: 'b', x: 140, y: 20 }, list[2]!]
  steps.push(
    { name: 'at rest every record is drawn as stored', overrides: new Map(), xs: [0, 100, 200], kept: [] },
    { name: 'a dragged record takes its live place, the others stay the same objects', overrides: drag1, xs: [20, 100, 200], kept: ['b', 'c'] },
    { name: 'a second record joins; the first keeps its drawn object while its override does', overrides: drag2, xs: [20, 140, 200], kept: ['a', 'c'] },
    { name: 'dropped overrides give the stored records back', overrides: new Map(), xs: [0, 100, 200], kept: ['c'] },
    { name: 'a new record list is read whole', overrides: new Map(), records: moved, xs: [0, 140, 200], kept: ['a', 'c'] },
  )

  it('draws each step as a full pass would, keeping what did not change', () => {
    const places = new LivePlaces<R, O>()
    let records = list
    let prev: ReadonlyMap<string, R> = new Map()
    for (const s of steps) {
      records = s.records ?? records
      const out = places.update(records, s.overrides, byId(records))
      expect([...out.values()].map((r) => r.x), s.name).toEqual(s.xs)
      expect([...out.keys()].filter((id) => prev.get(id) === out.get(id)), s.name).toEqual(s.kept)
      // The same answer as a fresh pass over the whole list.
      const fresh = new LivePlaces<R, O>().update(records, s.overrides, byId(records))
      expect([...out.values()], s.name).toEqual([...fresh.values()])
      // The change it reports names every record drawn anew, from the map it answered before.
      const change = places.changeOf(out)
      if (change) {
        expect(change.from, s.name).toBe(prev)
        expect([...out.keys()].filter((id) => prev.get(id) !== out.get(id)).every((id) => change.ids.has(id)), s.name).toBe(true)
      }
      prev = out
    }
  })

  it('reports a change only for its last answer, and none for a new record list', () => {
    const places = new LivePlaces<R, O>()
    const first = places.update(list, new Map(), byId(list))
    expect(places.changeOf(first)).toBeNull()
    const dragged = places.update(list, new Map([['b', { x: 150 }]]), byId(list))
    expect([...places.changeOf(dragged)!.ids]).toEqual(['b'])
    const next = places.update(list, new Map([['b', { x: 160 }], ['ghost', { x: 1 }]]), byId(list))
    expect(places.changeOf(dragged)).toBeNull()
    expect(places.changeOf(next)!.from).toBe(dragged)
    expect([...places.changeOf(next)!.ids]).toEqual(['b'])
    expect(places.changeOf(places.update(moved, new Map(), byId(moved)))).toBeNull()
  })

  it('answers the same map for the same inputs, and ignores overrides of records it does not have', () => {
    const places = new LivePlaces<R, O>()
    const ov = new Map<string, O>()
    const first = places.update(list, ov, byId(list))
    expect(places.update(list, ov, byId(list))).toBe(first)
    const ghost = places.update(list, new Map([['gone', { x: 5 }]]), byId(list))
    expect([...ghost.keys()]).toEqual(['a', 'b', 'c'])
  })
})
