// Which drawn items just appeared and which just went, so they can fade in and out. The first set seen is the
// board as opened (the caller starts once the board is in sync): nothing of it fades.

export const FADE_MS = 150

export class Fades<T> {
  private known = new Map<string, T>()
  private fresh = new Map<string, number>()
  private leaving = new Map<string, { item: T; until: number }>()
  private primed = false

  /** Takes the items drawn now (by id). */
  update(items: ReadonlyMap<string, T>, now: number): void {
    if (this.primed) {
      for (const id of items.keys()) if (!this.known.has(id)) { this.fresh.set(id, now + FADE_MS); this.leaving.delete(id) }
      for (const [id, item] of this.known) if (!items.has(id)) { this.leaving.set(id, { item, until: now + FADE_MS }); this.fresh.delete(id) }
    }
    this.primed = true
    this.known = new Map(items)
    this.expire(now)
  }

  /** The same as `update` for a list of items with unique ids; a drag's frames, which add and drop nothing, copy no map. */
  updateList(items: readonly T[], idOf: (item: T) => string, now: number): void {
    if (this.primed && items.length === this.known.size && items.every((it) => this.known.has(idOf(it)))) {
      for (const it of items) this.known.set(idOf(it), it)
      this.expire(now)
      return
    }
    this.update(new Map(items.map((it) => [idOf(it), it])), now)
  }

  /** Takes new objects for items it knows (a drag's frame redraws some threads in place); others are ignored. */
  replace(items: readonly T[], idOf: (item: T) => string, now: number): void {
    for (const it of items) if (this.known.has(idOf(it))) this.known.set(idOf(it), it)
    this.expire(now)
  }

  /** Ids that are fading in at `now`. */
  freshIds(now: number): Set<string> { this.expire(now); return new Set(this.fresh.keys()) }
  /** Items gone from the board that are still fading out at `now`. */
  leavingItems(now: number): T[] { this.expire(now); return [...this.leaving.values()].map((l) => l.item) }
  /** When the next fade ends, or null when none runs. */
  nextEnd(): number | null {
    let next: number | null = null
    for (const t of this.fresh.values()) next = next === null ? t : Math.min(next, t)
    for (const l of this.leaving.values()) next = next === null ? l.until : Math.min(next, l.until)
    return next
  }

  private expire(now: number) {
    for (const [id, t] of this.fresh) if (t <= now) this.fresh.delete(id)
    for (const [id, l] of this.leaving) if (l.until <= now) this.leaving.delete(id)
  }
}
