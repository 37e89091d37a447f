// Where pins sit, which pins a thread uses, and how it sags and bows apart from its parallels.
import type { RecordKind } from './kinds'
import { isPlainObject } from './coerce'

export interface Point { x: number; y: number }

type Anchor = { from: 'left' | 'right'; d: number } | 'centre'
interface TopPins { offset: number; left: Anchor; right: Anchor }

const pins = (offset: number, left: Anchor, right: Anchor): TopPins => ({ offset, left, right })
const L = (d: number): Anchor => ({ from: 'left', d })
const R = (d: number): Anchor => ({ from: 'right', d })

/** Top pins per kind; the pin map has none (its own pins serve). */
export const TOP_PINS: Record<RecordKind, TopPins | null> = {
  text: pins(12, L(12), R(12)), poll: pins(12, L(12), R(12)), todo: pins(12, L(12), R(12)),
  label: pins(12, L(24), R(24)), image: pins(12, L(24), R(24)), video: pins(12, L(24), R(24)), event: pins(12, L(24), R(24)),
  document: pins(34, L(24), R(24)),
  folder: pins(38, R(30), R(30)), folderLink: pins(38, R(30), R(30)),
  signup: pins(14, 'centre', 'centre'), contactCard: pins(14, 'centre', 'centre'),
  pinMap: null,
}

export type Side = 'left' | 'right'

export interface PinnedRecord {
  id: string; type: RecordKind
  x: number; y: number; width: number; height: number
  rotation?: number; scaleX?: number; scaleY?: number
  pins?: unknown
}

const anchorX = (a: Anchor, width: number) => (a === 'centre' ? width / 2 : a.from === 'left' ? a.d : width - a.d)
const sameAnchor = (a: Anchor, b: Anchor) => (a === 'centre' || b === 'centre' ? a === b : a.from === b.from && a.d === b.d)

/** The sides a kind has pins on: both, or only the right one when the two coincide. */
export function topPinSides(type: RecordKind): Side[] {
  const p = TOP_PINS[type]
  if (!p) return []
  return sameAnchor(p.left, p.right) ? ['right'] : ['left', 'right']
}

export const topPinId = (recordId: string, side: Side) => `${recordId}-pin-top-${side}`

/** A local point of a record's box on the board, after scale and rotation about the top-left corner. */
export function localToBoard(r: PinnedRecord, lx: number, ly: number): Point {
  const sx = lx * (r.scaleX ?? 1)
  const sy = ly * (r.scaleY ?? 1)
  const t = ((r.rotation ?? 0) * Math.PI) / 180
  if (!t) return { x: r.x + sx, y: r.y + sy }
  const c = Math.cos(t)
  const s = Math.sin(t)
  return { x: r.x + sx * c - sy * s, y: r.y + sx * s + sy * c }
}

export function boardToLocal(r: PinnedRecord, bx: number, by: number): Point {
  const dx = bx - r.x
  const dy = by - r.y
  const t = (-(r.rotation ?? 0) * Math.PI) / 180
  const c = Math.cos(t)
  const s = Math.sin(t)
  return { x: (dx * c - dy * s) / (r.scaleX || 1), y: (dx * s + dy * c) / (r.scaleY || 1) }
}

export const containsPoint = (r: PinnedRecord, bx: number, by: number) => {
  const p = boardToLocal(r, bx, by)
  return p.x >= 0 && p.y >= 0 && p.x <= r.width && p.y <= r.height
}

/** Local (unrotated) anchor of a top pin. */
export function topPinLocal(type: RecordKind, width: number, side: Side): Point | null {
  const p = TOP_PINS[type]
  if (!p) return null
  return { x: anchorX(side === 'left' ? p.left : p.right, width), y: p.offset }
}

export function topPinPosition(r: PinnedRecord, side: Side): Point | null {
  const l = topPinLocal(r.type, r.width, side)
  return l && localToBoard(r, l.x, l.y)
}

export interface MapPin { id: string; x: number; y: number; color?: string }

export function mapPins(r: PinnedRecord): MapPin[] {
  if (r.type !== 'pinMap' || !Array.isArray(r.pins)) return []
  return r.pins.filter((p): p is MapPin => isPlainObject(p) && typeof p.id === 'string' && typeof p.x === 'number' && typeof p.y === 'number')
}

export function mapPinPosition(r: PinnedRecord, pinId: string): Point | null {
  const p = mapPins(r).find((q) => q.id === pinId)
  return p ? localToBoard(r, p.x * r.width, p.y * r.height) : null
}

/** The board position of a pin by id: a pin map's own pin or a top pin named by the id's ending. */
export function pinPosition(r: PinnedRecord, pinId: string): Point | null {
  if (r.type === 'pinMap') return mapPinPosition(r, pinId)
  if (pinId.endsWith('pin-top-left')) return topPinSides(r.type).includes('left') ? topPinPosition(r, 'left') : topPinPosition(r, 'right')
  if (pinId.endsWith('pin-top-right')) return topPinPosition(r, 'right')
  return null
}

/** The record's top pin nearest to a point; the left one wins a tie. */
export function nearestTopPin(r: PinnedRecord, p: Point): { side: Side; id: string; at: Point } | null {
  let best: { side: Side; id: string; at: Point } | null = null
  let bestD = Infinity
  for (const side of topPinSides(r.type)) {
    const at = topPinPosition(r, side)!
    const d = Math.hypot(at.x - p.x, at.y - p.y)
    if (d < bestD) { bestD = d; best = { side, id: topPinId(r.id, side), at } }
  }
  return best
}

export const recordCentre = (r: PinnedRecord): Point =>
  ({ x: r.x + (r.width * (r.scaleX ?? 1)) / 2, y: r.y + (r.height * (r.scaleY ?? 1)) / 2 })

interface End { key: string; at: Point; right: boolean }

function candidates(r: PinnedRecord, pinId: string): End[] {
  if (r.type === 'pinMap') {
    const at = mapPinPosition(r, pinId)
    return at ? [{ key: pinId, at, right: false }] : []
  }
  return topPinSides(r.type).map((side) => ({ key: `${r.id}:${side}`, at: topPinPosition(r, side)!, right: side === 'right' }))
}

export interface ThreadEnds { from: Point; to: Point; fromKey: string; toKey: string }

/** The pair of pins a thread uses: the shortest, a right pin counting 12 px longer. */
export function chooseEnds(source: PinnedRecord, sourcePinId: string, target: PinnedRecord, targetPinId: string): ThreadEnds | null {
  const a = candidates(source, sourcePinId)
  const b = candidates(target, targetPinId)
  let best: ThreadEnds | null = null
  let bestD = Infinity
  for (const s of a) {
    for (const t of b) {
      const d = Math.hypot(t.at.x - s.at.x, t.at.y - s.at.y) + (s.right ? 12 : 0) + (t.right ? 12 : 0)
      if (d < bestD) { bestD = d; best = { from: s.at, to: t.at, fromKey: s.key, toKey: t.key } }
    }
  }
  return best
}

export interface Curve { from: Point; control: Point; to: Point; visible: boolean }
export interface SagOptions { droop: number; least: number; most: number }
export const THREAD_SAG: SagOptions = { droop: 0.03, least: 1.5, most: 10 }
export const HEAD_SAG: SagOptions = { droop: 0.01, least: 0.5, most: 4 }

/** A sagging quadratic from pin to pin; parallels bow apart by 14 px each. */
export function threadCurve(from: Point, to: Point, slack = 0, sag: SagOptions = THREAD_SAG): Curve {
  const dx = to.x - from.x
  const dy = to.y - from.y
  const d = Math.hypot(dx, dy)
  const mid = { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 }
  if (d <= 13) return { from: mid, control: mid, to: mid, visible: false }
  const control = { x: mid.x, y: mid.y + Math.min(sag.most, Math.max(sag.least, sag.droop * d)) }
  if (slack > 0) {
    const e = dx > 0 || (dx === 0 && dy < 0) ? 1 : -1
    control.x += ((-dy * e) / d) * 14 * slack
    control.y += ((dx * e) / d) * 14 * slack
  }
  const toward = (p: Point) => {
    const l = Math.hypot(control.x - p.x, control.y - p.y)
    return l === 0 ? { ...p } : { x: p.x + ((control.x - p.x) / l) * 6.5, y: p.y + ((control.y - p.y) / l) * 6.5 }
  }
  return { from: toward(from), control, to: toward(to), visible: true }
}

const r1 = (v: number) => String(Math.round(v * 10) / 10)
/** How far a thread's shadow lies below it, in board px. */
export const SHADOW_DROP = 3
// Shadows kept by path: the same threads are drawn frame after frame.
let shadows = new Map<string, string>()
/**
 * A thread path's shadow: the same curve `SHADOW_DROP` lower. Moved in its numbers rather than by a transform, so
 * the browser does not give each shadow a paint chunk of its own (hundreds of them to layerise on every repaint).
 */
export function shadowPath(d: string): string {
  let s = shadows.get(d)
  if (s !== undefined) return s
  let k = 0
  s = d.replace(/-?\d+(?:\.\d+)?(?:e-?\d+)?/g, (n) => (k++ % 2 === 1 ? r1(Number(n) + SHADOW_DROP) : n))
  if (shadows.size > 20_000) shadows = new Map()
  shadows.set(d, s)
  return s
}
export const curvePath = (c: Curve) => `M ${r1(c.from.x)} ${r1(c.from.y)} Q ${r1(c.control.x)} ${r1(c.control.y)} ${r1(c.to.x)} ${r1(c.to.y)}`
export const curveMiddle = (c: Curve): Point => ({ x: (c.from.x + 2 * c.control.x + c.to.x) / 4, y: (c.from.y + 2 * c.control.y + c.to.y) / 4 })

/** Slack index per thread: the order among threads tying the same two ends, either way round. */
export function slackIndexes(ends: { id: string; fromKey: string; toKey: string }[]): Map<string, number> {
  const seen = new Map<string, number>()
  const out = new Map<string, number>()
  for (const e of ends) {
    const key = e.fromKey < e.toKey ? `${e.fromKey}|${e.toKey}` : `${e.toKey}|${e.fromKey}`
    const k = seen.get(key) ?? 0
    out.set(e.id, k)
    seen.set(key, k + 1)
  }
  return out
}

/** A press near a pin: tested from the top of the stack down; a record's box that holds the point covers what lies below. */
export function pinUnderPoint(recordsTopFirst: Iterable<PinnedRecord>, p: Point, radius: number): { recordId: string; pinId: string } | null {
  for (const r of recordsTopFirst) {
    let best: { recordId: string; pinId: string } | null = null
    let bestD = radius
    const consider = (pinId: string, at: Point | null) => {
      if (!at) return
      const d = Math.hypot(at.x - p.x, at.y - p.y)
      if (d <= bestD) { bestD = d; best = { recordId: r.id, pinId } }
    }
    if (r.type === 'pinMap') for (const m of mapPins(r)) consider(m.id, mapPinPosition(r, m.id))
    else for (const side of topPinSides(r.type)) consider(topPinId(r.id, side), topPinPosition(r, side))
    if (best) return best
    if (containsPoint(r, p.x, p.y)) return null
  }
  return null
}

export interface ThreadLike { id: string; sourceObjectId: string; sourcePinId: string; targetObjectId: string; targetPinId: string; style: string }

/** Whether a new thread may be tied: not to its own record (bar two pins of a pin map), not twice the same way. */
export function mayTie(existing: Iterable<ThreadLike>, source: { objectId: string; pinId: string }, target: { objectId: string; pinId: string }, targetType: RecordKind): boolean {
  if (source.objectId === target.objectId && !(targetType === 'pinMap' && source.pinId !== target.pinId)) return false
  for (const t of existing) if (t.sourcePinId === source.pinId && t.targetPinId === target.pinId) return false
  return true
}

/** The style of a record's head run: the first left-pin style that the right pin shares, else red. */
export function headRunStyle(leftStyles: string[], rightStyles: string[]): string {
  return leftStyles.find((s) => rightStyles.includes(s)) ?? 'red'
}
