// Camera maths of the board: board <-> screen, the camera area, zoom limits, clamps, fits and flights.
// Pure functions; the canvas store and the camera controller apply them.

export interface Viewport { x: number; y: number; zoom: number }
export interface Bounds { minX: number; minY: number; maxX: number; maxY: number }
export interface Size { width: number; height: number }
export interface Box { x: number; y: number; width: number; height: number; rotation?: number; scaleX?: number; scaleY?: number }

export const GRID = 20
export const MIN_ZOOM = 0.1
export const MAX_ZOOM = 5
/** Screen px the camera may go past its area while a finger or wheel acts: top, right, bottom, left. */
export const OVERSCROLL = { top: 0, right: 120, bottom: 120, left: 120 } as const
export const ORIGIN = { x: 0.5, y: 0 } as const
export const RECONCILE_MS = 220
export const ANIMATE_MS = 260
export const WHEEL_HOLD_MS = 180

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

export const toWorld = (v: Viewport, sx: number, sy: number) => ({ x: (sx + v.x) / v.zoom, y: (sy + v.y) / v.zoom })
export const toScreen = (v: Viewport, wx: number, wy: number) => ({ x: wx * v.zoom - v.x, y: wy * v.zoom - v.y })
/** The world's CSS transform for a viewport (the board's origin at the top left of the view, scaled about it). */
export const worldTransform = (v: Viewport) => `translate(${-v.x}px, ${-v.y}px) scale(${v.zoom})`

const snap1 = (v: number) => Math.round(v / GRID) * GRID || 0

/** The grid point for a new or moved record; nothing goes above y = 0. */
export function snapPosition(x: number, y: number, snap = true): { x: number; y: number } {
  if (!snap) return { x, y: Math.max(0, y) }
  return { x: snap1(x), y: Math.max(0, snap1(Math.max(0, y))) }
}

/** Box of a record, rotation ignored. */
export function recordBounds(r: Box): Bounds {
  return { minX: r.x, minY: r.y, maxX: r.x + r.width * (r.scaleX ?? 1), maxY: r.y + r.height * (r.scaleY ?? 1) }
}

export function contentBounds(records: Iterable<Box>): Bounds | null {
  let out: Bounds | null = null
  for (const r of records) out = union(out, recordBounds(r))
  return out
}

export function union(a: Bounds | null, b: Bounds | null): Bounds | null {
  if (!a) return b
  if (!b) return a
  return { minX: Math.min(a.minX, b.minX), minY: Math.min(a.minY, b.minY), maxX: Math.max(a.maxX, b.maxX), maxY: Math.max(a.maxY, b.maxY) }
}

export function baseArea(w: number, h: number): Bounds | null {
  if (w <= 0 || h <= 0) return null
  return { minX: -0.75 * w, maxX: 1.5 * w, minY: 0, maxY: 1.5 * h }
}

/** The content part of the camera area: content widened so there is room around it. */
export function widenContent(b: Bounds, w: number, h: number): Bounds {
  const mx = Math.max(0.5 * w, 400)
  const my = Math.max(0.5 * h, 400)
  return { minX: b.minX - mx, maxX: b.maxX + mx, minY: 0, maxY: b.maxY + my }
}

/** The camera area, and how far the board's chrome covers the container's top (the board's top edge may rest
 * under the chrome's lower edge, so nothing the chrome covers is out of reach). */
export interface CameraArea extends Bounds { chromeTop?: number }

export function cameraArea(w: number, h: number, content: Bounds | null, chromeTop = 0): CameraArea | null {
  const area = union(baseArea(w, h), content)
  if (!area) return null
  const top = Math.max(0, Math.min(chromeTop, h / 2))
  return top > 0 ? { ...area, minY: Math.max(0, area.minY), chromeTop: top } : { ...area, minY: Math.max(0, area.minY) }
}

/** The smallest zoom: the one at which the camera area fills the container, never below 0.1. */
export function minZoom(area: Bounds | null, w: number, h: number): number {
  if (!area || w <= 0 || h <= 0) return MIN_ZOOM
  const fit = Math.min(w / (area.maxX - area.minX), h / (area.maxY - area.minY))
  return clamp(Math.max(MIN_ZOOM, fit), MIN_ZOOM, MAX_ZOOM)
}

export const clampZoom = (zoom: number, area: Bounds | null, w: number, h: number) => clamp(zoom, minZoom(area, w, h), MAX_ZOOM)

function clampAxis(offset: number, min: number, max: number, zoom: number, size: number, origin: number, allowLo: number, allowHi: number) {
  const lo = min * zoom
  const hi = max * zoom - size
  if (lo <= hi) return clamp(offset, lo - allowLo, hi + allowHi)
  const pinned = lo + (hi - lo) * origin
  return clamp(offset, pinned - allowLo, pinned + allowHi)
}

/** Holds the offsets inside the area; with overscroll the finger may pull a little past it. */
export function clampViewport(v: Viewport, area: CameraArea | null, w: number, h: number, overscroll = false): Viewport {
  if (!area || w <= 0 || h <= 0) return { ...v, y: Math.max(0, v.y) }
  const o = overscroll ? OVERSCROLL : { top: 0, right: 0, bottom: 0, left: 0 }
  const top = area.chromeTop ?? 0
  const x = clampAxis(v.x, area.minX, area.maxX, v.zoom, w, ORIGIN.x, o.left, o.right)
  // Vertically the camera sees the part of the container below the chrome.
  const y = clampAxis(v.y + top, area.minY, area.maxY, v.zoom, h - top, ORIGIN.y, o.top, o.bottom) - top
  return { x, y: top > 0 ? Math.max(-top, y) : Math.max(0, y), zoom: v.zoom }
}

/** Zooms so that the board point under (sx, sy) stays under it. */
export function zoomAround(v: Viewport, sx: number, sy: number, zoom: number): Viewport {
  const w = toWorld(v, sx, sy)
  return { x: w.x * zoom - sx, y: w.y * zoom - sy, zoom }
}

export interface WheelInput { deltaX: number; deltaY: number; deltaMode: number; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }

/** Line and page deltas in pixels; Shift turns a vertical wheel sideways. */
export function normalizeWheel(e: WheelInput): { dx: number; dy: number } {
  const k = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1
  let dx = e.deltaX * k
  let dy = e.deltaY * k
  if (e.shiftKey && dx === 0) { dx = dy; dy = 0 }
  return { dx, dy }
}

export const isTrackpadPinch = (e: WheelInput) => e.ctrlKey && !e.metaKey && e.deltaMode === 0 && Math.abs(e.deltaY) < 50

/** The zoom after one wheel step; zooming speeds up above 100 %. */
export function wheelZoom(zoom: number, deltaY: number, pinch: boolean): number {
  if (pinch) return zoom * Math.exp(-clamp(deltaY, -10, 10) * 0.01)
  return zoom * Math.exp(-clamp(deltaY, -100, 100) * 0.0012 * (1 + Math.log10(Math.max(1, zoom))))
}

export function pinchTo(anchor: { x: number; y: number }, screen: { x: number; y: number }, scale: number, startZoom: number,
  area: Bounds | null, w: number, h: number): Viewport {
  const zoom = clampZoom(startZoom * scale, area, w, h)
  return { x: anchor.x * zoom - screen.x, y: anchor.y * zoom - screen.y, zoom }
}

export interface Insets { top: number; right: number; bottom: number; left: number }
export interface FitOptions { insets?: Partial<Insets>; mode?: 'scale-down' | 'none' | 'fit'; maxZoom?: number; durationMs?: number }

export function fitViewport(b: Bounds, w: number, h: number, current: Viewport, area: Bounds | null, opts: FitOptions = {}): Viewport | null {
  const i = { top: 0, right: 0, bottom: 0, left: 0, ...opts.insets }
  const bw = b.maxX - b.minX
  const bh = b.maxY - b.minY
  const rw = w - i.left - i.right
  const rh = h - i.top - i.bottom
  if (bw <= 0 || bh <= 0 || rw <= 0 || rh <= 0) return null
  const fit = Math.min(rw / bw, rh / bh)
  const mode = opts.mode ?? 'scale-down'
  let zoom = mode === 'scale-down' ? Math.min(fit, opts.maxZoom ?? 1) : mode === 'none' ? current.zoom : Math.min(fit, opts.maxZoom ?? MAX_ZOOM)
  zoom = clamp(zoom, MIN_ZOOM, MAX_ZOOM)
  const cx = (b.minX + b.maxX) / 2
  const cy = (b.minY + b.maxY) / 2
  return clampViewport({ x: cx * zoom - (i.left + rw / 2), y: cy * zoom - (i.top + rh / 2), zoom }, area, w, h)
}

export function leftAligned(b: Bounds, w: number, h: number, area: Bounds | null, inset = 80): Viewport | null {
  if (b.maxY - b.minY <= 0) return null
  return clampViewport({ x: b.minX - inset, y: Math.max(0, b.maxY + 40 - h), zoom: 1 }, area, w, h)
}

/** Insets for framing: a base on every side plus the overlays at the top, each pair at most a third of the container. */
export function frameInsets(base: number, overlayDepth: number, w: number, h: number): Insets {
  // The chrome's depth is kept whole (what it covers is never room for records); the base insets shrink to at most
  // a third of the room left on each axis.
  const depth = Math.max(0, Math.min(overlayDepth, h / 2))
  const sx = Math.min(1, w / 3 / (2 * base))
  const sy = Math.min(1, (h - depth) / 3 / (2 * base))
  return { top: depth + base * sy, bottom: base * sy, left: base * sx, right: base * sx }
}

export const easeOutCubic = (t: number) => 1 - (1 - t) ** 3
export const easeInOutCubic = (t: number) => (t < 0.5 ? 4 * t ** 3 : 1 - (2 - 2 * t) ** 3 / 2)

export const lerpViewport = (a: Viewport, b: Viewport, t: number): Viewport =>
  ({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t, zoom: a.zoom + (b.zoom - a.zoom) * t })

/** A far move changes the zoom by more than 1.4 times or moves further than a screen. */
export function isFarMove(from: Viewport, to: Viewport, w: number, h: number): boolean {
  const f = to.zoom / from.zoom
  return f > 1.4 || f < 1 / 1.4 || Math.abs(to.x - from.x) > Math.max(w, h) || Math.abs(to.y - from.y) > Math.max(w, h)
}

export interface Flight { durationMs: number; at(t: number): Viewport }

const RHO = Math.SQRT2

/** Smooth zoom-and-pan between two views: zoom out, travel, zoom in (van Wijk and Nuij, 2003). */
export function flightPath(from: Viewport, to: Viewport, w: number, h: number): Flight | null {
  if (w <= 0 || h <= 0 || from.zoom <= 0 || to.zoom <= 0) return null
  const c0 = toWorld(from, w / 2, h / 2)
  const c1 = toWorld(to, w / 2, h / 2)
  const w0 = w / from.zoom
  const w1 = w / to.zoom
  const dx = c1.x - c0.x
  const dy = c1.y - c0.y
  const d2 = dx * dx + dy * dy
  let S: number
  let view: (s: number) => { cx: number; cy: number; width: number }
  if (d2 < 1e-12) {
    const k = w1 < w0 ? -1 : 1
    S = Math.abs(Math.log(w1 / w0)) / RHO
    view = (s) => ({ cx: c0.x + dx * (S ? s / S : 1), cy: c0.y + dy * (S ? s / S : 1), width: w0 * Math.exp(k * RHO * s) })
  } else {
    const u1 = Math.sqrt(d2)
    const rho2 = RHO * RHO
    const b0 = (w1 * w1 - w0 * w0 + rho2 * rho2 * d2) / (2 * w0 * rho2 * u1)
    const b1 = (w1 * w1 - w0 * w0 - rho2 * rho2 * d2) / (2 * w1 * rho2 * u1)
    const r0 = Math.log(Math.sqrt(b0 * b0 + 1) - b0)
    const r1 = Math.log(Math.sqrt(b1 * b1 + 1) - b1)
    S = (r1 - r0) / RHO
    view = (s) => {
      const u = (w0 / rho2) * (Math.cosh(r0) * Math.tanh(RHO * s + r0) - Math.sinh(r0))
      return { cx: c0.x + (dx * u) / u1, cy: c0.y + (dy * u) / u1, width: (w0 * Math.cosh(r0)) / Math.cosh(RHO * s + r0) }
    }
  }
  const durationMs = S * 1000
  if (!Number.isFinite(durationMs)) return null
  return {
    durationMs: clamp(durationMs, 220, 650),
    at(t) {
      if (t >= 1) return { ...to }
      const v = view(t * S)
      const zoom = w / v.width
      return { x: v.cx * zoom - w / 2, y: v.cy * zoom - h / 2, zoom }
    },
  }
}

/** Smoothed pan velocity in px/ms. */
export function smoothVelocity(v: { x: number; y: number }, moved: { x: number; y: number }, dtMs: number) {
  const dt = Math.max(1, dtMs)
  const a = 1 - 0.5 ** (dt / 16)
  return { x: v.x + (moved.x / dt - v.x) * a, y: v.y + (moved.y / dt - v.y) * a }
}

/** The velocity a released pan coasts with, or null. */
export function releaseVelocity(v: { x: number; y: number } | null, sinceLastMoveMs: number) {
  if (!v || sinceLastMoveMs > 100) return null
  const speed = Math.hypot(v.x, v.y)
  if (speed < 0.1) return null
  const k = Math.min(1, 3 / speed)
  return { x: v.x * k, y: v.y * k }
}

/** One frame of coasting: how far the board moves and the velocity left. */
export function coastStep(v: { x: number; y: number }, dtMs: number, outside: boolean) {
  const f = outside ? 0.5 : 0.92
  const r = f ** (dtMs / 16)
  const k = (16 / Math.log(1 / f)) * (1 - r)
  return { dx: v.x * k, dy: v.y * k, velocity: { x: v.x * r, y: v.y * r } }
}

export const EDGE_BAND = 56
export const EDGE_BAND_COARSE = 72
export const EDGE_DWELL_MS = 160

/** -1..1 per axis: how deep the pointer is in the band at either end. */
export function edgeFactor(pos: number, size: number, band: number): number {
  if (size <= 2 * band) return 0
  if (pos < band) return -Math.min(1, (band - pos) / band)
  if (pos > size - band) return Math.min(1, (pos - (size - band)) / band)
  return 0
}

/** Screen px to pan this frame, after the pointer dwelt `dwellMs` in a band. */
export function edgePanStep(factor: number, dwellMs: number, dtMs: number): number {
  if (dwellMs < EDGE_DWELL_MS || factor === 0) return 0
  const c = clamp((dwellMs - EDGE_DWELL_MS) / 200, 0, 1) ** 3
  return factor * 900 * c * dtMs / 1000
}

/** The area culling keeps: the view plus a margin, each edge pushed out to a coarse step so it changes seldom. */
export function paintedBounds(v: Viewport, w: number, h: number): Bounds {
  const margin = 200 / v.zoom
  const s = 2 ** Math.ceil(Math.log2(margin / 4))
  const a = toWorld(v, 0, 0)
  const b = toWorld(v, w, h)
  return {
    minX: Math.floor((a.x - margin) / s) * s, minY: Math.floor((a.y - margin) / s) * s,
    maxX: Math.ceil((b.x + margin) / s) * s, maxY: Math.ceil((b.y + margin) / s) * s,
  }
}

export const sameBounds = (a: Bounds | null, b: Bounds | null) =>
  a === b || (!!a && !!b && a.minX === b.minX && a.minY === b.minY && a.maxX === b.maxX && a.maxY === b.maxY)

/**
 * The style that places a record's element in the world layer: left and top, and a transform only when the record is
 * turned or scaled. A record without a transform of its own paints in the world layer's own space, which lets the
 * browser keep the records in one layer while the camera moves.
 */
export function recordPlacement(r: Box): { left: string; top: string; transform?: string } {
  const rot = r.rotation ?? 0
  const sx = r.scaleX ?? 1
  const sy = r.scaleY ?? 1
  const at = { left: `${r.x}px`, top: `${r.y}px` }
  return rot || sx !== 1 || sy !== 1 ? { ...at, transform: `rotate(${rot}deg) scale(${sx}, ${sy})` } : at
}

/** Bounds of a record's box after its scale and rotation about the top-left corner. */
export function drawnBounds(r: Box): Bounds {
  const w = r.width * (r.scaleX ?? 1)
  const h = r.height * (r.scaleY ?? 1)
  const rot = r.rotation ?? 0
  if (!rot) return { minX: r.x, minY: r.y, maxX: r.x + w, maxY: r.y + h }
  const t = (rot * Math.PI) / 180
  const c = Math.cos(t)
  const s = Math.sin(t)
  const xs = [0, w * c, -h * s, w * c - h * s]
  const ys = [0, w * s, h * c, w * s + h * c]
  return { minX: r.x + Math.min(...xs), maxX: r.x + Math.max(...xs), minY: r.y + Math.min(...ys), maxY: r.y + Math.max(...ys) }
}

export const overlaps = (a: Bounds, b: Bounds) => a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY
export const outside = (a: Bounds, b: Bounds) => a.maxX < b.minX || a.minX > b.maxX || a.maxY < b.minY || a.minY > b.maxY

/** A scroll-indicator tick for one axis, or null when everything is in view. */
export function edgeTick(s0: number, s1: number, n: number): { start: number; length: number } | null {
  const r = s1 - s0
  if (r <= 0 || n <= 0) return null
  const a = clamp((0 - s0) / r, 0, 1)
  const b = clamp((n - s0) / r, 0, 1)
  if (a === 0 && b === 1) return null
  const length = Math.max(24, (b - a) * n)
  return { start: Math.max(0, Math.min(a * n, n - length)), length }
}

/** Where the camera goes to centre a leader's view at the leader's zoom. */
export function chaseTarget(view: { x: number; y: number; zoom: number }, w: number, h: number): Viewport {
  const zoom = clamp(view.zoom, MIN_ZOOM, MAX_ZOOM)
  return { zoom, x: view.x * zoom - w / 2, y: Math.max(0, view.y * zoom - h / 2) }
}

export const viewMatches = (a: Viewport, b: Viewport) =>
  Math.abs(a.x - b.x) <= 0.5 && Math.abs(a.y - b.y) <= 0.5 && Math.abs(Math.log(a.zoom / b.zoom)) < 0.001

/** One frame of the glide after a leader: a of the way in log-zoom and in the centre point. */
export function chaseStep(cur: Viewport, target: Viewport, dtMs: number, w: number, h: number): Viewport {
  const a = 1 - Math.exp(-dtMs / 70)
  const zoom = Math.exp(Math.log(cur.zoom) + (Math.log(target.zoom) - Math.log(cur.zoom)) * a)
  const c0 = toWorld(cur, w / 2, h / 2)
  const c1 = toWorld(target, w / 2, h / 2)
  const cx = c0.x + (c1.x - c0.x) * a
  const cy = c0.y + (c1.y - c0.y) * a
  return { zoom, x: cx * zoom - w / 2, y: Math.max(0, cy * zoom - h / 2) }
}

/** The view a device publishes: the board point at its centre and its zoom. */
export function publishedView(v: Viewport, w: number, h: number): { x: number; y: number; zoom: number } | null {
  if (w <= 0 || h <= 0 || !(v.zoom > 0)) return null
  const c = toWorld(v, w / 2, h / 2)
  return { x: Math.round(c.x * 10) / 10, y: Math.round(c.y * 10) / 10, zoom: Math.round(v.zoom * 10000) / 10000 }
}
