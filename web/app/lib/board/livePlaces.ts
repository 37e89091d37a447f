// The records as drawn: each with its live override (a drag or resize not yet written) merged in. A record keeps
// the same drawn object while neither it nor its override changed, and while the record list stays the same
// only the records whose override changed are looked at, so a drag's frame costs its own records, not the board's.
import { PatchedMap } from './patchedMap'

export interface Placed { id: string }

/** `to` is `from` with only the entries of `ids` replaced: what a reader of `from` needs to look at again. */
export interface MapChange<V> { from: ReadonlyMap<string, V>; to: ReadonlyMap<string, V>; ids: ReadonlySet<string> }

export class LivePlaces<R extends Placed, O extends object> {
  private cache = new Map<string, { rec: R; ov: O | undefined; drawn: R }>()
  private last: { records: readonly R[]; overrides: ReadonlyMap<string, O>; out: ReadonlyMap<string, R> } | null = null
  private change: MapChange<R> | null = null

  private drawnOf(r: R, o: O | undefined): R {
    const c = this.cache.get(r.id)
    if (c && c.rec === r && c.ov === o) return c.drawn
    const drawn = o ? { ...r, ...o } : r
    this.cache.set(r.id, { rec: r, ov: o, drawn })
    return drawn
  }

  /** Drawn records by id; `byId` finds a stored record of `records`. */
  update(records: readonly R[], overrides: ReadonlyMap<string, O>, byId: (id: string) => R | undefined): ReadonlyMap<string, R> {
    const last = this.last
    let out: ReadonlyMap<string, R>
    if (last && last.records === records) {
      if (last.overrides === overrides) return last.out
      const ids = new Set<string>()
      const changes: [string, R][] = []
      const touch = (id: string) => {
        const r = byId(id)
        if (r && last.out.has(id)) { changes.push([id, this.drawnOf(r, overrides.get(id))]); ids.add(id) }
      }
      for (const [id, o] of overrides) if (last.overrides.get(id) !== o) touch(id)
      for (const id of last.overrides.keys()) if (!overrides.has(id)) touch(id)
      out = PatchedMap.with(last.out, changes)
      this.change = { from: last.out, to: out, ids }
    } else {
      this.change = null
      const all = new Map<string, R>()
      for (const r of records) all.set(r.id, this.drawnOf(r, overrides.get(r.id)))
      out = all
      for (const id of this.cache.keys()) if (!out.has(id)) this.cache.delete(id)
    }
    this.last = { records, overrides, out }
    return out
  }

  /** How `out` differs from the answer before it, when it is the last answer and only overrides changed. */
  changeOf(out: ReadonlyMap<string, R>): MapChange<R> | null {
    return this.change?.to === out ? this.change : null
  }
}
