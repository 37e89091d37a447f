// Far out, the card kinds' far faces are painted on one canvas over the drawn area instead of one element each:
// a far board is then a few draw calls, not hundreds of elements for the browser to lay out and layerise. What is
// painted is the far face itself (the same head, body and paper as FarRecord), where the record's shell would be;
// labels and events, whose far face is their print, are laid out and painted by farPrint.
import type { Bounds, Box } from './camera'
import type { Face } from './culling'
import { farFace, hasFarFace } from './farFaces'
import { eventLayout, labelLayout, paintEvent, painterMeasure, paintLabel, pinBoxes, type EventLayout, type EventPrint, type LabelLayout, type LabelPrint, type Measure, type PrintLook, type PrintPainter } from './farPrint'

/** A card's empty head far out: its padding and one line of the heading's type (see board.css and records.css). */
export const FAR_HEAD_PX: Record<string, number> = { note: 0.7 * 16 + 13 * 1.3, poll: 2.25 * 16, todo: 2.25 * 16 }
/** The paper texture's tile, in board px, centred on each body as the page draws it. */
export const PAPER_TILE_PX = 2048
/** The canvas's backing store at most, in device px: a phone at a device scale of 3 gets a coarser one. */
export const MAX_CANVAS_PIXELS = 8_000_000
export const MAX_CANVAS_SIDE = 8192
/** A tile of the far canvas's grid, in device px: it is painted a tile at a time. */
export const TILE_PX = 256

/** One far face to paint: the record's box and place, and its parts in the box's own coordinates. */
export interface FarMark {
  id: string
  x: number; y: number; width: number; height: number; rotation: number; scaleX: number; scaleY: number
  head: { height: number; tint: string } | null
  body: { top: number; height: number; stock: string } | null
  /** A label's line or an event's page, painted as their elements print them. */
  label?: LabelPrint
  event?: EventPrint
}

/**
 * Whether a drawn record is painted on the canvas: far out, a card in its far face, a label, or an event in its far
 * face, that nobody works on (the caller's part for labels, whose face does not change) and no search marks.
 */
export function paintsFar(kind: string, face: Face, boardFace: Face, highlighted: boolean): boolean {
  if (highlighted || boardFace !== 'far') return false
  return kind === 'label' || (face === 'far' && (hasFarFace(kind) || kind === 'event'))
}

/** The far face of a record laid out as its element lays it out: a head of its least height over a body filling the rest. */
export function farMark(r: Box & { id: string; type: string; heading?: unknown }, noteBodyEmpty: boolean): FarMark {
  const f = farFace(r, noteBodyEmpty)
  const headH = f.showHead ? FAR_HEAD_PX[f.variant] ?? FAR_HEAD_PX.todo! : 0
  return {
    id: r.id, x: r.x, y: r.y, width: r.width, height: r.height,
    rotation: r.rotation ?? 0, scaleX: r.scaleX ?? 1, scaleY: r.scaleY ?? 1,
    head: f.showHead ? { height: headH, tint: f.tint } : null,
    body: f.showBody && r.height > headH ? { top: headH, height: r.height - headH, stock: f.stock } : null,
  }
}

/** A label's or an event's far face: the record's box with its print. */
export function printMark(r: Box & { id: string }, print: { label: LabelPrint } | { event: EventPrint }): FarMark {
  return { id: r.id, x: r.x, y: r.y, width: r.width, height: r.height, rotation: r.rotation ?? 0, scaleX: r.scaleX ?? 1, scaleY: r.scaleY ?? 1, head: null, body: null, ...print }
}

/** A board point in a mark's own coordinates (before its turn and scale about its top-left corner). */
function local(m: FarMark, p: { x: number; y: number }): [number, number] {
  let dx = p.x - m.x
  let dy = p.y - m.y
  if (m.rotation) {
    const t = (-m.rotation * Math.PI) / 180
    const c = Math.cos(t)
    const s = Math.sin(t)
    ;[dx, dy] = [dx * c - dy * s, dx * s + dy * c]
  }
  return [dx / (m.scaleX || 1), dy / (m.scaleY || 1)]
}

/** The topmost mark (the last painted) whose box holds the board point, or null. */
export function markAt(marks: readonly FarMark[], p: { x: number; y: number }): FarMark | null {
  return pressAt(marks, p)?.mark ?? null
}

/**
 * What a press at a board point lands on, as on the records' elements: a pin of a label or an event (over its
 * record), the record, and whether the record is dragged from there (an undated event's form is not; a press on
 * its form's shapes is the form's and goes no further).
 */
export interface FarPress { mark: FarMark; pin: string | null; drags: boolean; inert: boolean }
export function pressAt(marks: readonly FarMark[], p: { x: number; y: number }): FarPress | null {
  for (let i = marks.length - 1; i >= 0; i--) {
    const m = marks[i]!
    const [dx, dy] = local(m, p)
    const kind = m.label ? 'label' : m.event ? 'event' : null
    if (kind) {
      const pins = pinBoxes(kind, m.width)
      for (let k = pins.length - 1; k >= 0; k--) {
        const b = pins[k]!
        if (dx >= b.x && dy >= b.y && dx <= b.x + b.size && dy <= b.y + b.size) return { mark: m, pin: `${m.id}-pin-top-${pins.length === 1 || k === 1 ? 'right' : 'left'}`, drags: false, inert: false }
      }
    }
    if (dx >= 0 && dy >= 0 && dx <= m.width && dy <= m.height) {
      const form = m.event?.sketch ? eventLayout(m.event, m.width, () => 0, NO_COLORS).formTop : null
      return { mark: m, pin: null, drags: !m.event?.sketch, inert: form !== null && dy >= form }
    }
  }
  return null
}
const NO_COLORS = { ink: '', pen: '', cream: '', mint: '' }

/**
 * The canvas for a drawn area: where it lies on the board and how many device px it has per board px. The scale
 * is the zoom times the device pixel ratio rounded up to a half octave, so zooming inside a band redraws nothing
 * and the picture is never upscaled by more than that; it is capped so the backing store stays affordable. The
 * canvas lies on a grid of whole tiles of its scale, one tile wider and taller than the area, so a drawn area moved
 * at the same zoom gives a canvas of the same size whose tiles are tiles of the one before it.
 */
export interface CanvasFrame { x: number; y: number; width: number; height: number; scale: number; pixelWidth: number; pixelHeight: number }

export const scaleBand = (zoom: number, dpr: number): number => 2 ** (Math.ceil(Math.log2(Math.max(1e-4, zoom * dpr)) * 2 - 1e-9) / 2)

export function canvasFrame(area: Bounds, zoom: number, dpr: number, tile = TILE_PX): CanvasFrame {
  const width = Math.max(1, area.maxX - area.minX)
  const height = Math.max(1, area.maxY - area.minY)
  let scale = scaleBand(zoom, dpr)
  scale = Math.min(scale, Math.sqrt(MAX_CANVAS_PIXELS / (width * height)), MAX_CANVAS_SIDE / width, MAX_CANVAS_SIDE / height)
  let cols = Math.ceil((width * scale) / tile) + 1
  let rows = Math.ceil((height * scale) / tile) + 1
  // The whole tiles add to the store: past the caps, a coarser scale.
  for (let k = 0; k < 4 && (cols * rows * tile * tile > MAX_CANVAS_PIXELS || Math.max(cols, rows) * tile > MAX_CANVAS_SIDE); k++) {
    scale *= Math.min(Math.sqrt(MAX_CANVAS_PIXELS / (cols * rows * tile * tile)), MAX_CANVAS_SIDE / (Math.max(cols, rows) * tile)) * 0.98
    cols = Math.ceil((width * scale) / tile) + 1
    rows = Math.ceil((height * scale) / tile) + 1
  }
  const x = (Math.floor((area.minX * scale) / tile) * tile) / scale
  const y = (Math.floor((area.minY * scale) / tile) * tile) / scale
  return { x, y, width: (cols * tile) / scale, height: (rows * tile) / scale, scale, pixelWidth: cols * tile, pixelHeight: rows * tile }
}

/** The colours of a stock's `linear-gradient(top, bottom)`, as the style sheet names them; a plain colour is both. */
export function gradientStops(css: string): string[] {
  const s = css.trim()
  const m = /^linear-gradient\((.*)\)$/s.exec(s)
  if (!m) return s ? [s] : []
  const out: string[] = []
  let depth = 0
  let start = 0
  const body = m[1]!
  for (let i = 0; i <= body.length; i++) {
    const ch = body[i]
    if (ch === '(') depth++
    else if (ch === ')') depth--
    else if ((ch === ',' && depth === 0) || ch === undefined) { out.push(body.slice(start, i).trim()); start = i + 1 }
  }
  // A direction ("to bottom", "180deg") is not a colour.
  return out.filter((p) => p && !/^(to\s|[-\d.]+(deg|turn|rad)$)/.test(p))
}

/** What painting needs of a 2D context: a small part of CanvasRenderingContext2D. */
export interface Painter {
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void
  transform(a: number, b: number, c: number, d: number, e: number, f: number): void
  clearRect(x: number, y: number, w: number, h: number): void
  fillRect(x: number, y: number, w: number, h: number): void
  fillStyle: unknown
  save(): void
  restore(): void
  beginPath(): void
  rect(x: number, y: number, w: number, h: number): void
  clip(): void
}

/** What the page resolves for the painter: colours of tints and stocks, the paper (null until loaded). */
export interface Look {
  tint(css: string): string
  /** The stock's gradient over a body of this height, in the body's coordinates. */
  stock(name: string, height: number): unknown
  /** The paper for a body of this size, placed in the body's coordinates, or null. */
  paper(width: number, height: number): unknown
}

let layouts = new WeakMap<FarMark, LabelLayout | EventLayout>()
// Widths of texts by font: events repeat their few words (months, weekdays, years), and setting a context's font
// and spacing for each measure is most of laying one out.
let widths = new Map<string, number>()
/** Forgets the labels' and events' layouts, whose lines were measured in a font that has loaded since. */
export function relayout(): void { layouts = new WeakMap(); widths = new Map() }
function measureOn(p: PrintPainter): Measure {
  const measure = painterMeasure(p)
  return (text, font, spacing = 0) => {
    const k = `${font}|${spacing}|${text}`
    let w = widths.get(k)
    if (w === undefined) {
      if (widths.size > 20_000) widths = new Map()
      w = measure(text, font, spacing)
      widths.set(k, w)
    }
    return w
  }
}

/** Paints the marks on a canvas of this frame, in their order (the board's stacking order). */
export function paintMarks(p: Painter, frame: CanvasFrame, marks: readonly FarMark[], look: Look & Partial<PrintLook>): void {
  p.setTransform(1, 0, 0, 1, 0, 0)
  p.clearRect(0, 0, frame.pixelWidth, frame.pixelHeight)
  for (const m of marks) paintMark(p, frame, m, look)
}

/** Paints one tile (device px) of a canvas of this frame again: cleared, then its marks in their order, clipped to it. */
export function paintTile(p: Painter, frame: CanvasFrame, tile: { x: number; y: number; width: number; height: number; marks: readonly FarMark[] }, look: Look & Partial<PrintLook>): void {
  p.setTransform(1, 0, 0, 1, 0, 0)
  p.save()
  p.beginPath()
  p.rect(tile.x, tile.y, tile.width, tile.height)
  p.clip()
  p.clearRect(tile.x, tile.y, tile.width, tile.height)
  for (const m of tile.marks) paintMark(p, frame, m, look)
  p.restore()
}

function paintMark(p: Painter, frame: CanvasFrame, m: FarMark, look: Look & Partial<PrintLook>): void {
  const s = frame.scale
  p.save()
  p.setTransform(s, 0, 0, s, (m.x - frame.x) * s, (m.y - frame.y) * s)
  if (m.rotation || m.scaleX !== 1 || m.scaleY !== 1) {
    const t = (m.rotation * Math.PI) / 180
    const c = Math.cos(t)
    const n = Math.sin(t)
    p.transform(c * m.scaleX, n * m.scaleX, -n * m.scaleY, c * m.scaleY, 0, 0)
  }
  if ((m.label || m.event) && look.grain) paintPrint(p as unknown as PrintPainter, m, look as Look & PrintLook)
  if (m.head) {
    p.fillStyle = look.tint(m.head.tint)
    p.fillRect(0, 0, m.width, m.head.height)
  }
  if (m.body) {
    p.transform(1, 0, 0, 1, 0, m.body.top)
    const paper = look.paper(m.width, m.body.height)
    if (paper) { p.fillStyle = paper; p.fillRect(0, 0, m.width, m.body.height) }
    p.fillStyle = look.stock(m.body.stock, m.body.height)
    p.fillRect(0, 0, m.width, m.body.height)
  }
  p.restore()
}

function paintPrint(p: PrintPainter, m: FarMark, look: Look & PrintLook) {
  let lay = layouts.get(m)
  if (m.label) {
    if (!lay) { lay = labelLayout(m.label, m.width, m.height, measureOn(p)); layouts.set(m, lay) }
    paintLabel(p, m.width, m.height, m.label, lay as LabelLayout, look)
  } else if (m.event) {
    const colors = { ink: look.color('--color-ink'), pen: look.color('--color-ink-pen'), cream: look.color('--color-cream'), mint: look.color('--color-mint') }
    if (!lay) { lay = eventLayout(m.event, m.width, measureOn(p), colors); layouts.set(m, lay) }
    paintEvent(p, m.width, m.height, m.event, lay as EventLayout, look)
  }
}

/** Where a background tile of `tile` px centred on a box of this size starts, in the box's coordinates. */
export const centredTile = (width: number, height: number, tile = PAPER_TILE_PX) => ({ x: width / 2 - tile / 2, y: height / 2 - tile / 2 })

/**
 * Whether a note's text is blank, read from its document once and kept while the document does not change; `changed`
 * runs when a note asked about turns blank or not. `keep` drops the notes no longer painted.
 */
export class NoteBlanks {
  private known = new Map<string, { blank: boolean; stop: () => void }>()
  constructor(private read: (id: string, onChange: () => void) => { blank: () => boolean; stop: () => void } | null, private changed: () => void) {}

  blank(id: string): boolean {
    const k = this.known.get(id)
    if (k) return k.blank
    const src = this.read(id, () => {
      const e = this.known.get(id)
      if (!e) return
      const now = src!.blank()
      if (now !== e.blank) { e.blank = now; this.changed() }
    })
    const entry = { blank: src ? src.blank() : true, stop: src ? src.stop : () => {} }
    this.known.set(id, entry)
    return entry.blank
  }

  keep(ids: ReadonlySet<string>): void {
    for (const [id, e] of this.known) if (!ids.has(id)) { e.stop(); this.known.delete(id) }
  }

  clear(): void { this.keep(new Set()) }
}
