import { describe, expect, it } from 'vitest'
import { PatchedMap } from '../app/lib/board/patchedMap'

// Every answer reads as a copy of the map before it with the changes set would (keys it lacks left out).
describe('a map with a few entries replaced', () => {
  const base = new Map(Array.from({ length: 40 }, (_, i) => [`k${i}`, i] as const))
  it.each([
    ['one change', [[['k3', 100]]]],
    ['changes over several frames, the same keys again', [[['k3', 100], ['k9', 101]], [['k3', 102]], [['k9', 103], ['k3', 104]]]],
    ['a key the map lacks is left out', [[['nope', 1], ['k0', 5]]]],
    ['a value that is undefined replaces', [[['k1', undefined]]]],
    ['enough changes for a plain copy again, then more', [Array.from({ length: 9 }, (_, i) => [`k${i}`, -i]), [['k20', 7]]]],
  ] as const)('%s', (_n, frames) => {
    let got: ReadonlyMap<string, number | undefined> = base
    const want = new Map<string, number | undefined>(base)
    for (const frame of frames) {
      const changes = frame as unknown as [string, number | undefined][]
      const prev = got
      const before = [...prev]
      got = PatchedMap.with(prev, changes)
      for (const [k, v] of changes) if (want.has(k)) want.set(k, v)
      expect([...got], 'entries in order').toEqual([...want])
      expect([...got.keys()]).toEqual([...want.keys()])
      expect([...got.values()]).toEqual([...want.values()])
      const each: unknown[] = []
      got.forEach((v, k) => each.push([k, v]))
      expect(each).toEqual([...want])
      expect(got.size).toBe(want.size)
      for (const k of ['k0', 'k1', 'k3', 'k9', 'k20', 'nope']) expect([got.has(k), got.get(k)], k).toEqual([want.has(k), want.get(k)])
      // The map answered before is as it was.
      expect([...prev]).toEqual(before)
    }
    expect([...base.values()]).toEqual(Array.from({ length: 40 }, (_, i) => i))
  })
})
