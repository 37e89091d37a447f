// Moving, resizing and marquee selection of records, as pure functions of the pointer's board travel.
import { GRID, snapPosition, type Bounds } from './camera'
import type { RecordKind } from './kinds'

export interface Point { x: number; y: number }
export const MIN_WIDTH = 80
export const MIN_HEIGHT = 60

export const DRAG_SLOP = { mouse: 3, touch: 10 } as const
export const RESIZE_SLOP = { mouse: 2, touch: 10 } as const
export const FLAT_TAP_SLOP = { mouse: 4, touch: 10 } as const
export const slopFor = (table: { mouse: number; touch: number }, pointerType: string) => (pointerType === 'mouse' ? table.mouse : table.touch)

/**
 * Where every moved record goes for a board travel (dx, dy): the grabbed record lands on the grid,
 * the others keep their offset to it, and the group stops when its topmost record reaches y = 0.
 */
export function dragPositions(starts: Map<string, Point>, grabbed: string, dx: number, dy: number, snap = true): Map<string, Point> {
  const g = starts.get(grabbed)
  if (g && snap) {
    const p = snapPosition(g.x + dx, g.y + dy, true)
    dx = p.x - g.x
    dy = p.y - g.y
  }
  let top = Infinity
  for (const p of starts.values()) top = Math.min(top, p.y)
  if (Number.isFinite(top) && top + dy < 0) dy = -top
  const out = new Map<string, Point>()
  for (const [id, p] of starts) out.set(id, { x: p.x + dx, y: Math.max(0, p.y + dy) })
  return out
}

type Insets = readonly [number, number, number, number]
/** Picture insets of media records by frame style: top, right, bottom, left. */
export const FRAME_INSETS: Record<string, Insets> = {
  none: [28, 8, 8, 8], screen: [28, 8, 8, 8], evidence: [30, 10, 10, 10], polaroid: [28, 8, 32, 8],
}
const PIN_MAP_MAT = 0.018

export interface AspectSource { type: RecordKind; width: number; height: number; frameStyle?: unknown; originalWidth?: unknown; originalHeight?: unknown }

export const ASPECT_LOCKED: RecordKind[] = ['image', 'video', 'pinMap']

function insetsOf(r: AspectSource): Insets {
  return FRAME_INSETS[typeof r.frameStyle === 'string' ? r.frameStyle : ''] ?? FRAME_INSETS.none!
}

/** The picture's ratio, stored or else derived from the box as it stands. */
export function aspectRatio(r: AspectSource): number {
  const ow = Number(r.originalWidth)
  const oh = Number(r.originalHeight)
  if (ow > 0 && oh > 0) return ow / oh
  let ratio: number
  if (r.type === 'pinMap') {
    const m = PIN_MAP_MAT * r.width
    ratio = (r.width - 2 * m) / (r.height - 2 * m)
  } else {
    const [t, rt, b, l] = insetsOf(r)
    ratio = (r.width - l - rt) / (r.height - t - b)
  }
  return Number.isFinite(ratio) ? Math.max(0.01, ratio) : 0.01
}

export function heightForWidth(r: AspectSource, w: number, ratio = aspectRatio(r)): number {
  if (r.type === 'pinMap') { const m = PIN_MAP_MAT * w; return Math.round((w - 2 * m) / ratio + 2 * m) }
  const [t, rt, b, l] = insetsOf(r)
  return Math.round((w - l - rt) / ratio + t + b)
}

export function widthForHeight(r: AspectSource, h: number, ratio = aspectRatio(r)): number {
  if (r.type === 'pinMap') return Math.round(h / ((1 - 2 * PIN_MAP_MAT) / ratio + 2 * PIN_MAP_MAT))
  const [t, rt, b, l] = insetsOf(r)
  return Math.round((h - t - b) * ratio + l + rt)
}

const snap1 = (v: number) => Math.round(v / GRID) * GRID

/** The size for a grip travel (dx, dy); media keep their picture's proportions. */
export function resizeBox(r: AspectSource, start: { width: number; height: number }, dx: number, dy: number, snap = true): { width: number; height: number } {
  const locked = ASPECT_LOCKED.includes(r.type)
  const ratio = locked ? aspectRatio({ ...r, ...start }) : 1
  const shape = { ...r, ...start }
  let w = start.width + dx
  let h = start.height + dy
  if (locked) {
    if (Math.abs(dx) >= Math.abs(dy)) h = heightForWidth(shape, w, ratio)
    else w = widthForHeight(shape, h, ratio)
  }
  if (snap) {
    w = snap1(w)
    h = locked ? heightForWidth(shape, w, ratio) : snap1(h)
  }
  w = Math.max(MIN_WIDTH, w)
  h = locked ? heightForWidth(shape, w, ratio) : Math.max(MIN_HEIGHT, h)
  return { width: w, height: h }
}

/** The patch that records a loaded picture's size, or null when the record already knows it. */
export function adoptPictureSize(r: AspectSource, width: number, height: number): Record<string, number> | null {
  if (Number(r.originalWidth) > 0 && Number(r.originalHeight) > 0) return null
  if (!(width > 0 && height > 0)) return null
  const ratio = width / height
  return { originalWidth: width, originalHeight: height, aspectRatio: ratio, height: heightForWidth(r, r.width, ratio) }
}

export interface MarqueeRecord { id: string; type: RecordKind; x: number; y: number; width: number; height: number; scaleX?: number; scaleY?: number }

export const rectOf = (a: Point, b: Point): Bounds =>
  ({ minX: Math.min(a.x, b.x), minY: Math.min(a.y, b.y), maxX: Math.max(a.x, b.x), maxY: Math.max(a.y, b.y) })

/** Records whose box overlaps the rectangle with positive area; rotation ignored, the case-file card never. */
export function marqueeHits(records: Iterable<MarqueeRecord>, rect: Bounds): string[] {
  const out: string[] = []
  for (const r of records) {
    if (r.type === 'folder') continue
    const maxX = r.x + r.width * (r.scaleX ?? 1)
    const maxY = r.y + r.height * (r.scaleY ?? 1)
    if (Math.min(maxX, rect.maxX) - Math.max(r.x, rect.minX) > 0 && Math.min(maxY, rect.maxY) - Math.max(r.y, rect.minY) > 0) out.push(r.id)
  }
  return out
}

export interface PeerGesture {
  drag?: { objects: Record<string, Point> } | null
  resize?: { objects: Record<string, { width: number; height: number }> } | null
}

export interface Override { x?: number; y?: number; width?: number; height?: number }

/** Values to draw instead of the stored ones: peers' drags then resizes, then this device's own. */
export function mergeOverrides(peers: Iterable<PeerGesture>, localPositions: Map<string, Point>, localSizes: Map<string, { width: number; height: number }>): Map<string, Override> {
  const out = new Map<string, Override>()
  const put = (id: string, v: Override) => out.set(id, { ...out.get(id), ...v })
  for (const p of peers) {
    for (const [id, v] of Object.entries(p.drag?.objects ?? {})) put(id, { x: v.x, y: v.y })
    for (const [id, v] of Object.entries(p.resize?.objects ?? {})) put(id, { width: v.width, height: v.height })
  }
  for (const [id, v] of localPositions) put(id, { x: v.x, y: v.y })
  for (const [id, v] of localSizes) put(id, { width: v.width, height: v.height })
  return out
}

const sameOverride = (a: Override | undefined, b: Override | undefined) =>
  a === b || (!!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height)

/** Keeps the previous entry objects where nothing changed, so records that did not move are not redrawn. */
export function reuseOverrides(prev: Map<string, Override>, next: Map<string, Override>): Map<string, Override> {
  let same = prev.size === next.size
  for (const [id, v] of next) {
    const old = prev.get(id)
    if (sameOverride(old, v)) next.set(id, old!)
    else same = false
  }
  return same ? prev : next
}
