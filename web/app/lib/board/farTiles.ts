// The far canvas is painted in tiles, nearest the view's centre first and a frame's share at a time, so that the
// frame in which a whole far view turns to paint does not paint all of it. A tile is cleared and painted whole with
// every mark reaching into it, in stacking order, under a clip on whole device px: whatever order the tiles come
// in, the pixels are those of one pass. What each tile's pixels show is kept, so a record is known to be on the
// canvas (and its element may leave) only once every tile it reaches into shows it, and a change of the marks
// paints again only the tiles whose marks changed.
import type { Bounds } from './camera'
import { TILE_PX, type CanvasFrame, type FarMark } from './farCanvas'

export { TILE_PX }
/** Room around a mark's box for its shadow (48 board px) and its pins (28 past the top), in board px. */
export const MARK_REACH = 56

/** A tile of the canvas in device px, with the marks reaching into it in stacking order. */
export interface Tile { x: number; y: number; width: number; height: number; marks: FarMark[] }

/** Where a mark lies on the canvas, in device px: its box turned and scaled about its corner, with its reach. */
export function markRect(m: FarMark, f: CanvasFrame): Bounds {
  const t = (m.rotation * Math.PI) / 180
  const c = Math.cos(t)
  const n = Math.sin(t)
  const sx = m.scaleX || 1
  const sy = m.scaleY || 1
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity
  for (const [x, y] of [[0, 0], [m.width, 0], [0, m.height], [m.width, m.height]] as const) {
    const px = m.x + c * sx * x - n * sy * y
    const py = m.y + n * sx * x + c * sy * y
    minX = Math.min(minX, px); maxX = Math.max(maxX, px); minY = Math.min(minY, py); maxY = Math.max(maxY, py)
  }
  const r = MARK_REACH * Math.max(1, Math.abs(sx), Math.abs(sy))
  const s = f.scale
  return { minX: (minX - r - f.x) * s, minY: (minY - r - f.y) * s, maxX: (maxX + r - f.x) * s, maxY: (maxY + r - f.y) * s }
}

/** The canvas cut in tiles, each with the marks reaching into it. */
export class TilePlan {
  readonly tiles: Tile[] = []
  readonly cols: number
  readonly rows: number
  private reach = new Map<FarMark, number>()
  private ids = new Map<string, FarMark>()

  constructor(readonly frame: CanvasFrame, readonly marks: readonly FarMark[], readonly size = TILE_PX) {
    this.cols = Math.max(1, Math.ceil(frame.pixelWidth / size))
    this.rows = Math.max(1, Math.ceil(frame.pixelHeight / size))
    for (let j = 0; j < this.rows; j++) {
      for (let i = 0; i < this.cols; i++) {
        const x = i * size
        const y = j * size
        this.tiles.push({ x, y, width: Math.min(size, frame.pixelWidth - x), height: Math.min(size, frame.pixelHeight - y), marks: [] })
      }
    }
    for (const m of marks) {
      this.ids.set(m.id, m)
      const b = markRect(m, frame)
      const i0 = Math.max(0, Math.floor(b.minX / size))
      const i1 = Math.min(this.cols - 1, Math.floor(b.maxX / size))
      const j0 = Math.max(0, Math.floor(b.minY / size))
      const j1 = Math.min(this.rows - 1, Math.floor(b.maxY / size))
      let n = 0
      for (let j = j0; j <= j1; j++) for (let i = i0; i <= i1; i++) { this.tiles[j * this.cols + i]!.marks.push(m); n++ }
      this.reach.set(m, n)
    }
  }

  /** How many tiles a mark of the plan reaches into (none when it lies off the canvas). */
  reachOf(m: FarMark): number { return this.reach.get(m) ?? 0 }

  /** The plan's mark of a record, if it is painted. */
  mark(id: string): FarMark | undefined { return this.ids.get(id) }
}

const sameList = (a: readonly FarMark[] | null, b: readonly FarMark[]) => !!a && a.length === b.length && a.every((m, i) => m === b[i])

/**
 * What the pixels of one canvas show, tile by tile, against the plan they are to show: which tiles are still to
 * paint, in what order, and which records are wholly shown.
 */
export class TileProgress {
  private shows: (readonly FarMark[] | null)[]
  private dirty: boolean[]
  private left: number
  private count = new Map<FarMark, number>()
  private paintedAny = false

  constructor(private current: TilePlan) {
    this.shows = current.tiles.map(() => null)
    this.dirty = current.tiles.map(() => true)
    this.left = current.tiles.length
  }

  get plan(): TilePlan { return this.current }
  /** Every tile shows its marks. */
  get done(): boolean { return this.left === 0 }
  /** Nothing is painted yet: the canvas is empty. */
  get blank(): boolean { return !this.paintedAny }

  /** New marks on the same frame: tiles whose marks are the same keep their pixels, the rest are painted again. */
  rebase(marks: readonly FarMark[]): void {
    const plan = new TilePlan(this.current.frame, marks, this.current.size)
    this.current = plan
    this.left = 0
    plan.tiles.forEach((t, i) => { const d = !sameList(this.shows[i]!, t.marks); this.dirty[i] = d; if (d) this.left++ })
  }

  /**
   * The canvas's pixels were moved by whole tiles for a frame of the same size and scale (`di`, `dj` tiles right
   * and down): each tile shows what the tile it came from showed, the tiles moved in show nothing.
   */
  shift(frame: CanvasFrame, marks: readonly FarMark[], di: number, dj: number): void {
    const { cols, rows } = this.current
    const shows: (readonly FarMark[] | null)[] = this.shows.map(() => null)
    for (let j = 0; j < rows; j++) {
      for (let i = 0; i < cols; i++) {
        const fi = i - di
        const fj = j - dj
        if (fi >= 0 && fj >= 0 && fi < cols && fj < rows) shows[j * cols + i] = this.shows[fj * cols + fi]!
      }
    }
    this.shows = shows
    this.count = new Map()
    for (const list of shows) for (const m of list ?? []) this.count.set(m, (this.count.get(m) ?? 0) + 1)
    this.current = new TilePlan(frame, [], this.current.size)
    this.rebase(marks)
  }

  /** Every tile is painted again (a texture or a font came): what the pixels show stays shown meanwhile. */
  invalidate(): void {
    this.dirty = this.current.tiles.map(() => true)
    this.left = this.dirty.length
  }

  /**
   * The tiles to paint next, nearest the point (device px) first: as many as `budget` marks' painting allows, and at
   * least one. A mark reaching into several tiles counts in each.
   */
  next(at: { x: number; y: number }, budget: number): number[] {
    const { tiles } = this.current
    const open: { i: number; d: number }[] = []
    tiles.forEach((t, i) => {
      if (!this.dirty[i]) return
      const dx = Math.max(0, t.x - at.x, at.x - (t.x + t.width))
      const dy = Math.max(0, t.y - at.y, at.y - (t.y + t.height))
      open.push({ i, d: dx * dx + dy * dy })
    })
    open.sort((a, b) => a.d - b.d || a.i - b.i)
    const out: number[] = []
    let spent = 0
    for (const { i } of open) {
      const cost = Math.max(1, tiles[i]!.marks.length)
      if (out.length && spent + cost > budget) break
      out.push(i)
      spent += cost
    }
    return out
  }

  /** A tile was painted with the plan's marks. */
  painted(i: number): void {
    for (const m of this.shows[i] ?? []) {
      const n = (this.count.get(m) ?? 0) - 1
      if (n > 0) this.count.set(m, n)
      else this.count.delete(m)
    }
    const marks = this.current.tiles[i]!.marks
    this.shows[i] = marks
    for (const m of marks) this.count.set(m, (this.count.get(m) ?? 0) + 1)
    if (this.dirty[i]) { this.dirty[i] = false; this.left-- }
    this.paintedAny = true
  }

  /** Whether the record's mark in the plan is on the canvas, in every tile it reaches into. */
  shown(id: string): boolean {
    const m = this.current.mark(id)
    return !!m && (this.count.get(m) ?? 0) === this.current.reachOf(m)
  }
}

/** How many whole tiles a canvas of frame `a` moves right and down to be one of frame `b`, or null if it cannot. */
export function tileShift(a: CanvasFrame | null, b: CanvasFrame, size = TILE_PX): { di: number; dj: number } | null {
  if (!a || a.scale !== b.scale || a.pixelWidth !== b.pixelWidth || a.pixelHeight !== b.pixelHeight) return null
  const dx = (a.x - b.x) * b.scale / size
  const dy = (a.y - b.y) * b.scale / size
  const di = Math.round(dx)
  const dj = Math.round(dy)
  if (Math.abs(dx - di) > 1e-6 || Math.abs(dy - dj) > 1e-6) return null
  // Moved by a whole canvas or more, nothing is kept.
  if (Math.abs(di) >= b.pixelWidth / size || Math.abs(dj) >= b.pixelHeight / size) return null
  return { di, dj }
}

/** Frames of the same place, size and scale: a canvas of one is a canvas of the other. */
export const sameFrame = (a: CanvasFrame | null, b: CanvasFrame | null): boolean =>
  !!a && !!b && a.x === b.x && a.y === b.y && a.pixelWidth === b.pixelWidth && a.pixelHeight === b.pixelHeight && a.scale === b.scale

/**
 * Which of the records turning to paint keep their elements this frame: those the canvas does not show yet, and
 * past the frame's share of `slice` leaving ones, the rest (the browser restyles what leaves in the frame it leaves).
 */
export function keepLeaving(leaving: readonly string[], shown: (id: string) => boolean, slice: number): { kept: Set<string>; left: number } {
  const kept = new Set<string>()
  let left = 0
  for (const id of leaving) {
    if (!shown(id) || left >= slice) kept.add(id)
    else left++
  }
  return { kept, left }
}

/**
 * How many marks the far canvas paints in a frame: what `ms` of its own painting allows at the cost marks had
 * lately, between `min` and `max`. Taken from its own time, not from frame intervals: the page's other work in those
 * frames (elements leaving, restyles) must not slow the painting that lets them leave.
 */
export class PaintPace {
  private perMark = 0
  constructor(readonly ms = 8, readonly min = 40, readonly max = 240) {}

  budget(): number {
    if (this.perMark <= 0) return this.max
    return Math.min(this.max, Math.max(this.min, Math.floor(this.ms / this.perMark)))
  }

  /** `marks` were painted in `ms` milliseconds. */
  spent(marks: number, ms: number): void {
    if (marks <= 0) return
    const per = Math.max(0, ms) / marks
    this.perMark = this.perMark > 0 ? (this.perMark + per) / 2 : per
  }
}
