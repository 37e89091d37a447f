// Dashed threads are drawn in short pieces: the browser dashes a whole path again for every tile it rasterises,
// so one long dashed thread costs its full length in each tile it crosses. Cuts fall in the middle of a gap of the
// dash pattern and each piece's dash offset carries the pattern on, so the pieces read as one thread.
import type { Bounds } from './camera'
import { curvePath, type Curve, type Point } from './threadGeometry'

export interface Dash { on: number; off: number }
/** `index` is the piece's place along its thread: the key it is drawn under, so a moving thread's pieces are
 * redrawn in place instead of made anew on every frame. */
export interface DashPiece { d: string; offset: number; box: Bounds; index: number }

export const THREAD_DASH: Dash = { on: 9, off: 4 }
export const PLY_DASH: Dash = { on: 1.5, off: 2.5 }
/** Aimed-for piece length in board px. */
export const PIECE_LENGTH = 384

const at = (c: Curve, t: number): Point => {
  const u = 1 - t
  return { x: u * u * c.from.x + 2 * u * t * c.control.x + t * t * c.to.x, y: u * u * c.from.y + 2 * u * t * c.control.y + t * t * c.to.y }
}

/** The part of the curve between parameters a and b, as a quadratic of its own. */
export function subCurve(c: Curve, a: number, b: number): Curve {
  const from = at(c, a)
  const to = at(c, b)
  const k = b - a
  const control = {
    x: from.x + k * ((1 - a) * (c.control.x - c.from.x) + a * (c.to.x - c.control.x)),
    y: from.y + k * ((1 - a) * (c.control.y - c.from.y) + a * (c.to.y - c.control.y)),
  }
  return { from, control, to, visible: c.visible }
}

const hull = (c: Curve): Bounds => ({
  minX: Math.min(c.from.x, c.control.x, c.to.x), minY: Math.min(c.from.y, c.control.y, c.to.y),
  maxX: Math.max(c.from.x, c.control.x, c.to.x), maxY: Math.max(c.from.y, c.control.y, c.to.y),
})

/** Cumulative chord lengths over evenly spaced parameters: [t, s] pairs from (0, 0) to (1, length). */
function arcTable(c: Curve): { t: number[]; s: number[] } {
  const rough = Math.hypot(c.control.x - c.from.x, c.control.y - c.from.y) + Math.hypot(c.to.x - c.control.x, c.to.y - c.control.y)
  const n = Math.max(16, Math.min(4096, Math.ceil(rough / 4)))
  const t = [0]
  const s = [0]
  let prev = c.from
  for (let i = 1; i <= n; i++) {
    const p = at(c, i / n)
    t.push(i / n)
    s.push(s[i - 1]! + Math.hypot(p.x - prev.x, p.y - prev.y))
    prev = p
  }
  return { t, s }
}

function paramAt(table: { t: number[]; s: number[] }, length: number): number {
  const { t, s } = table
  let lo = 0
  let hi = s.length - 1
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1
    if (s[mid]! < length) lo = mid
    else hi = mid
  }
  const span = s[hi]! - s[lo]!
  return span > 0 ? t[lo]! + ((length - s[lo]!) / span) * (t[hi]! - t[lo]!) : t[lo]!
}

/** The curve cut into pieces of about `pieceLength` for the dash pattern `dash`; one piece when it is short. */
export function dashPieces(c: Curve, dash: Dash, pieceLength = PIECE_LENGTH): DashPiece[] {
  const period = dash.on + dash.off
  const table = arcTable(c)
  const length = table.s[table.s.length - 1]!
  const step = Math.max(1, Math.round(pieceLength / period)) * period
  if (length <= step * 1.5) return [{ d: curvePath(c), offset: 0, box: hull(c), index: 0 }]
  const cuts = [0]
  for (let s = step - dash.off / 2; s < length - step / 2; s += step) cuts.push(s)
  cuts.push(length)
  const out: DashPiece[] = []
  for (let i = 0; i + 1 < cuts.length; i++) {
    const piece = subCurve(c, paramAt(table, cuts[i]!), paramAt(table, cuts[i + 1]!))
    out.push({ d: curvePath(piece), offset: cuts[i]! % period, box: hull(piece), index: i })
  }
  return out
}

/** Pieces per curve and pattern, computed once per curve object. */
export class DashPieceCache {
  private cache = new WeakMap<Curve, Map<Dash, DashPiece[]>>()
  get(c: Curve, dash: Dash): DashPiece[] {
    let byDash = this.cache.get(c)
    if (!byDash) { byDash = new Map(); this.cache.set(c, byDash) }
    let pieces = byDash.get(dash)
    if (!pieces) { pieces = dashPieces(c, dash); byDash.set(dash, pieces) }
    return pieces
  }
}
