// A large map taken on with a few entries replaced, as a drag's frame does to the drawn records: the frame costs its
// own entries, not a copy of the board's.

/** Past this share of the base's entries replaced, a plain copy is made again (reads stay one lookup). */
const FLATTEN_SHARE = 1 / 8

/**
 * `base` with the values of some of its keys replaced. It never changes: `with` answers a new one sharing the base.
 * Iterates in the base's order, as a copy of the base with those keys set would.
 */
export class PatchedMap<K, V> implements ReadonlyMap<K, V> {
  private constructor(private readonly base: ReadonlyMap<K, V>, private readonly patch: ReadonlyMap<K, V>) {}

  /** `from` with the values of `changes` in place; a key `from` does not hold is left out. */
  static with<K, V>(from: ReadonlyMap<K, V>, changes: Iterable<readonly [K, V]>): ReadonlyMap<K, V> {
    const base = from instanceof PatchedMap ? (from.base as ReadonlyMap<K, V>) : from
    const patch = new Map<K, V>(from instanceof PatchedMap ? (from.patch as ReadonlyMap<K, V>) : [])
    for (const [k, v] of changes) if (base.has(k)) patch.set(k, v)
    if (patch.size <= base.size * FLATTEN_SHARE) return new PatchedMap(base, patch)
    const flat = new Map(base)
    for (const [k, v] of patch) flat.set(k, v)
    return flat
  }

  get size(): number { return this.base.size }
  has(k: K): boolean { return this.base.has(k) }
  get(k: K): V | undefined { const v = this.patch.get(k); return v !== undefined || this.patch.has(k) ? v : this.base.get(k) }
  * entries(): MapIterator<[K, V]> { for (const [k, v] of this.base) yield [k, this.patch.has(k) ? this.patch.get(k)! : v] }
  keys(): MapIterator<K> { return this.base.keys() }
  * values(): MapIterator<V> { for (const [, v] of this.entries()) yield v }
  forEach(fn: (value: V, key: K, map: ReadonlyMap<K, V>) => void, thisArg?: unknown): void {
    for (const [k, v] of this.entries()) fn.call(thisArg, v, k, this)
  }
  [Symbol.iterator](): MapIterator<[K, V]> { return this.entries() }
}
