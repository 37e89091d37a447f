// Labels and events seen from far out, laid out and painted as their elements draw them (board.css, records.css):
// a label's stock, grain and line of type, an event's calendar page and its form's shapes or the lines below it.
// The layout is worked out here from the style sheet's sizes and a measure of the text; painting follows it.
import { EVENT_TYPES, REPEATS, TYPEWRITER_STACK } from './kinds'
import { eventInks } from '../calendar'
import { eventPage, eventValues, relativeText, shownDay } from '../records/eventSheet'
import { parseDay } from '../eventDates'
import { hintWords } from './recordFaces'
import { topPinLocal, topPinSides } from './threadGeometry'
import type { RecordKind } from './kinds'

/** A label's line as its element shows it. */
export interface LabelPrint { text: string; hint: boolean; size: number; family: string; color: string }

/** An event's page and what is under it, as its element shows them. */
export interface EventPrint {
  ink: string; passed: boolean; stamp: string | null
  masthead: string; month: string; year: string; day: string; weekday: string; time: string
  /** An undated event shows its form, far out as shapes; a dated one its heading, line and foot. */
  sketch: boolean
  heading: string; line: string; relative: string
}

export const FONT_TYPED = "'Courier Prime', 'Courier New', Courier, monospace"
export const FONT_HAND = "Caveat, 'Segoe Print', 'Bradley Hand', casual, cursive"
/** The page's line height where a block sets none (the base style's). */
const BASE_LINE = 1.5

export function labelPrint(r: { content?: unknown; fontSize?: unknown; fontFamily?: unknown; textColor?: unknown }, coarse: boolean): LabelPrint {
  const text = String(r.content ?? '')
  return {
    text: text || hintWords(coarse).edit, hint: !text,
    size: Number(r.fontSize) || 26, family: String(r.fontFamily || TYPEWRITER_STACK), color: String(r.textColor ?? ''),
  }
}

export function eventPrint(r: Record<string, unknown>, today: Date): EventPrint {
  const v = eventValues(r)
  const dated = v.date !== ''
  const day = dated ? shownDay(v.date, v.repeat, today) : parseDay(v.date)
  const page = eventPage(day, v.time)
  const relative = relativeText(v.date, v.repeat, today)
  return {
    ink: eventInks[v.eventType] ?? eventInks.gathering, passed: dated && relative === 'passed',
    stamp: dated && v.repeat !== 'none' ? (REPEATS.find((x) => x.value === v.repeat)?.label ?? 'Once').toUpperCase() : null,
    masthead: (EVENT_TYPES.find((t) => t.value === v.eventType)?.label ?? 'Gathering').toUpperCase(),
    month: page.month.toUpperCase(), year: page.year, day: page.day, weekday: page.weekday.toUpperCase(), time: page.time,
    sketch: !dated, heading: v.heading, line: v.content, relative,
  }
}

/** Text width in px for a CSS font. */
export type Measure = (text: string, font: string, spacing?: number) => number

/**
 * Lines of text as `white-space: pre-wrap` with `word-break: break-word` breaks them in a box this wide: at its
 * newlines, then between words, and inside a word only where the word alone is wider than the box.
 */
export function wrapLines(text: string, width: number, fits: (s: string) => number): string[] {
  const out: string[] = []
  for (const para of text.split('\n')) {
    const words = para.match(/\S+\s*|\s+/g) ?? ['']
    let line = ''
    for (const w of words) {
      if (fits((line + w).trimEnd()) <= width) { line += w; continue }
      if (line) out.push(line.trimEnd())
      line = ''
      let rest = w
      // A word wider than the box breaks where it no longer fits.
      while (fits(rest.trimEnd()) > width && rest.trimEnd().length > 1) {
        let n = 1
        while (n < rest.length && fits(rest.slice(0, n + 1)) <= width) n++
        out.push(rest.slice(0, n))
        rest = rest.slice(n)
      }
      line = rest
    }
    out.push(line.trimEnd())
  }
  return out
}

/** One run of text to paint: its font, where its line box starts (top) and how tall it is, its x and alignment. */
export interface TextRun {
  text: string; font: string; size: number; lineHeight: number; top: number; x: number
  align: 'left' | 'center'; color: string; alpha: number; spacing: number; underline?: boolean
}
/** One shape to paint: a plain box, a box with a rule below it, or a box with its inner edge. */
export interface ShapeRun { x: number; y: number; width: number; height: number; fill: string | null; alpha: number; radius: number; rule?: string; edge?: string }

export interface LabelLayout { runs: TextRun[]; clip: { y: number; height: number } }

/** A label's line laid out in its padded box, centred both ways; what is taller than the box is cut at its foot. */
export function labelLayout(p: LabelPrint, width: number, height: number, measure: Measure): LabelLayout {
  const font = `${p.hint ? 500 : 600} ${p.size}px ${p.family}`
  const inner = Math.max(0, width - 32)
  const boxH = Math.max(0, height - 24)
  const lines = wrapLines(p.text, inner, (s) => measure(s, font))
  const lh = p.size * 1.25
  const textH = Math.min(lines.length * lh, boxH)
  const top = 12 + (boxH - textH) / 2
  return {
    runs: lines.map((text, i) => ({ text, font, size: p.size, lineHeight: lh, top: top + i * lh, x: width / 2, align: 'center', color: p.color, alpha: p.hint ? 0.45 : 1, spacing: 0 })),
    clip: { y: top, height: textH },
  }
}

export interface EventLayout {
  /** The page's box (its ink border is its first 10 px). */
  page: { height: number }
  runs: TextRun[]
  shapes: ShapeRun[]
  stamp: { text: string; x: number; y: number; width: number; height: number } | null
  /** Where the form's shapes start (a press there is the form's), or null; the whole face's height. */
  formTop: number | null
  height: number
}

/**
 * An event's face laid out as its element: the page (ink border, masthead, month and year, day, weekday, time),
 * then under it the form's shapes for an undated event, else its heading, line and foot.
 */
export function eventLayout(e: EventPrint, width: number, measure: Measure, colors: { ink: string; pen: string; cream: string; mint: string }): EventLayout {
  const runs: TextRun[] = []
  const shapes: ShapeRun[] = []
  const mid = width / 2
  let y = 10 + 12.8
  const line = (text: string, weight: number, size: number, lh: number, spacing: number, alpha = 1) => {
    runs.push({ text, font: `${weight} ${size}px ${FONT_TYPED}`, size, lineHeight: lh, top: y, x: mid, align: 'center', color: e.ink, alpha, spacing })
    y += lh
  }
  line(e.masthead, 700, 12, 14.4, 2.4)
  y += 4.8
  // The month and its year are one line, centred together; the year is fainter.
  const mFont = `400 15px ${FONT_TYPED}`
  const mw = measure(e.month, mFont, 1.2)
  const yw = e.year ? measure(` ${e.year}`, mFont, 1.2) : 0
  const x0 = mid - (mw + yw) / 2
  runs.push({ text: e.month, font: mFont, size: 15, lineHeight: 22.5, top: y, x: x0, align: 'left', color: e.ink, alpha: 1, spacing: 1.2 })
  if (e.year) runs.push({ text: ` ${e.year}`, font: mFont, size: 15, lineHeight: 22.5, top: y, x: x0 + mw, align: 'left', color: e.ink, alpha: 0.7, spacing: 1.2 })
  y += 22.5 + 2.4
  line(e.day, 700, 64, 64, 0)
  y += 2.4
  if (e.weekday) line(e.weekday, 400, 13, 13 * BASE_LINE, 1.56)
  if (e.time) { y += 4; line(e.time, 700, 15, 15 * BASE_LINE, 0) }
  y += 16
  const pageH = y
  let stamp: EventLayout['stamp'] = null
  if (e.stamp) {
    const sw = measure(e.stamp, `700 10px ${FONT_TYPED}`, 0.8) + 2 * 5.6 + 4
    const sh = 13 + 1.6 + 4
    stamp = { text: e.stamp, x: width - 8 - sw, y: 10 + 9.6, width: sw, height: sh }
  }
  y += 5.6
  let formTop: number | null = null
  if (e.sketch) {
    formTop = y
    y += 1.6
    const inner = width - 19.2
    const block = (h: number, w: number, s: Omit<ShapeRun, 'x' | 'y' | 'width' | 'height'>) => { shapes.push({ x: 9.6, y, width: w, height: h, ...s }); y += h + 7.2 }
    const rule = { fill: null, alpha: 1, radius: 0, rule: '#0003' }
    const chips = { fill: colors.cream, alpha: 1, radius: 4, edge: '#0002' }
    block(22, inner, rule)
    block(18, inner * 0.85, chips)
    block(160, inner, { fill: colors.cream, alpha: 1, radius: 4, edge: '#0001' })
    block(18, inner * 0.85, chips)
    block(18, inner * 0.85, chips)
    block(22, inner, rule)
    block(26, 80, { fill: colors.mint, alpha: 0.5, radius: 6 })
    y += 3.2 - 7.2
  } else {
    y += 1.6
    const inner = width - 25.6
    const wrapped = (text: string, font: string, size: number, lh: number) => {
      for (const t of wrapLines(text, inner, (s) => measure(s, font))) {
        runs.push({ text: t, font, size, lineHeight: lh, top: y, x: 12.8, align: 'left', color: colors.ink, alpha: 1, spacing: 0 })
        y += lh
      }
    }
    if (e.heading) wrapped(e.heading, `700 15px ${FONT_TYPED}`, 15, 18.75)
    if (e.line) wrapped(e.line, `400 19px ${FONT_HAND}`, 19, 22.8)
    y += 2.4
    const fFont = `400 12px ${FONT_TYPED}`
    const rel = e.relative
    const rw = measure(rel, fFont)
    const dot = measure(' · ', fFont)
    const foot = { font: fFont, size: 12, lineHeight: 18, top: y, align: 'left' as const, alpha: 0.8, spacing: 0 }
    runs.push({ ...foot, text: rel, x: 12.8, color: e.passed ? colors.pen : colors.ink })
    runs.push({ ...foot, text: ' · ', x: 12.8 + rw, color: colors.ink })
    runs.push({ ...foot, text: 'edit', x: 12.8 + rw + dot, color: colors.ink, underline: true })
    y += 18
    y += 1.6
  }
  y += 8
  return { page: { height: pageH }, runs, shapes, stamp, formTop, height: y }
}

/** A shadow layer of `box-shadow`, in board px. */
export interface Shade { x: number; y: number; blur: number; spread: number; color: string }
/** `--shadow-elev-rest`, every record's shadow at rest. */
export const REST_SHADOW: Shade[] = [{ x: 0, y: 4, blur: 10, spread: -2, color: '#00000042' }, { x: 0, y: 10, blur: 24, spread: -6, color: '#00000038' }]

/** The top pins of a kind in the record's own coordinates: the 56 px squares their pictures fill. */
export function pinBoxes(kind: RecordKind, width: number): { x: number; y: number; size: number }[] {
  return topPinSides(kind).map((side) => {
    const at = topPinLocal(kind, width, side)!
    return { x: at.x - 28, y: at.y - 28, size: 56 }
  })
}

/** What painting a label or an event needs of a 2D context. */
export type PrintPainter = Pick<CanvasRenderingContext2D,
  'save' | 'restore' | 'transform' | 'getTransform' | 'fillRect' | 'fillText' | 'measureText' | 'beginPath' | 'rect' | 'roundRect' | 'fill' | 'clip'
  | 'drawImage' | 'strokeRect' | 'moveTo' | 'lineTo' | 'stroke'
  | 'fillStyle' | 'strokeStyle' | 'lineWidth' | 'font' | 'textAlign' | 'textBaseline' | 'letterSpacing' | 'globalAlpha' | 'globalCompositeOperation'
  | 'shadowColor' | 'shadowBlur' | 'shadowOffsetX' | 'shadowOffsetY' | 'filter'>

/** What the page resolves for printed faces: its colours, textures and pictures (null until loaded). */
export interface PrintLook {
  color(prop: string): string
  stock(name: string, height: number): unknown
  paper(width: number, height: number): unknown
  /** The grain texture, tiled from the box's corner. */
  grain(): unknown
  pin(): CanvasImageSource | null
  /** Tells the page a font is painted with: one not loaded yet is loaded, and the canvas painted again then. */
  font(css: string): void
  /**
   * A picture of what `draw` paints in a box of this size (and `margin` around it) at `scale` device px per px,
   * made once per key and scale; null where none is kept (then the caller paints straight).
   */
  sprite?(key: string, width: number, height: number, margin: number, scale: number, draw: (g: PrintPainter) => void): CanvasImageSource | null
}

/** Room around a face for its shadow (10 px down, blurred over 24). */
const SHADE_MARGIN = 48

/**
 * Paints what a face's size and look alone decide (its paper, stock, shades and shadow) from one picture made per
 * size: blurring shadows is most of the painting's cost, and a board's records share a few sizes.
 */
function backdrop(p: PrintPainter, look: PrintLook, key: string, w: number, h: number, draw: (g: PrintPainter) => void) {
  const m = p.getTransform()
  const scale = Math.hypot(m.a, m.b)
  const made = look.sprite?.(key, w, h, SHADE_MARGIN, scale, draw)
  if (made) p.drawImage(made, -SHADE_MARGIN, -SHADE_MARGIN, w + 2 * SHADE_MARGIN, h + 2 * SHADE_MARGIN)
  else draw(p)
}

/** Lays out text runs' words the way the page measures them: the painter's own measure, with letter spacing. */
export function painterMeasure(p: PrintPainter): Measure {
  return (text, font, spacing = 0) => {
    p.font = font
    p.letterSpacing = `${spacing}px`
    return p.measureText(text).width
  }
}

/** Draws the outer shadows of a box (under it: the box is painted over them). Shadows are in device px. */
function outerShadow(p: PrintPainter, w: number, h: number, shades: readonly Shade[]) {
  const m = p.getTransform()
  const s = Math.hypot(m.a, m.b)
  // The box itself is drawn far off the canvas and only its shadow lands, offset back.
  const FAR = 1e5
  const det = m.a * m.d - m.b * m.c || 1
  const lx = (m.d * FAR) / det
  const ly = (-m.b * FAR) / det
  for (const sh of shades) {
    p.save()
    p.shadowColor = sh.color
    p.shadowBlur = sh.blur * s
    p.shadowOffsetX = m.a * sh.x + m.c * sh.y - FAR
    p.shadowOffsetY = m.b * sh.x + m.d * sh.y
    p.fillStyle = '#000'
    p.fillRect(-sh.spread + lx, -sh.spread + ly, w + 2 * sh.spread, h + 2 * sh.spread)
    p.restore()
  }
}

/** Draws inset shadows inside a box: a ring around it casts them in, the box's clip keeps the ring out. */
function insetShadow(p: PrintPainter, w: number, h: number, shades: readonly Shade[]) {
  const m = p.getTransform()
  const s = Math.hypot(m.a, m.b)
  p.save()
  p.beginPath()
  p.rect(0, 0, w, h)
  p.clip()
  for (const sh of shades) {
    const pad = sh.blur * 2 + Math.abs(sh.x) + Math.abs(sh.y) + 4
    p.shadowColor = sh.color
    p.shadowBlur = sh.blur * s
    p.shadowOffsetX = m.a * sh.x + m.c * sh.y
    p.shadowOffsetY = m.b * sh.x + m.d * sh.y
    p.fillStyle = '#000'
    p.beginPath()
    p.rect(-pad, -pad, w + 2 * pad, h + 2 * pad)
    p.rect(w, 0, -w, h)
    p.fill('nonzero')
  }
  p.restore()
}

function paintRuns(p: PrintPainter, runs: readonly TextRun[], fallback: string, look: PrintLook, alpha = 1) {
  p.textBaseline = 'alphabetic'
  for (const r of runs) {
    look.font(r.font)
    p.font = r.font
    p.letterSpacing = `${r.spacing}px`
    p.textAlign = r.align
    p.fillStyle = r.color || fallback
    p.globalAlpha = r.alpha * alpha
    // The glyphs sit in their line box as the page sets them: the font's ascent and descent, each rounded to a
    // whole px as the page rounds them, centred in it.
    const mt = p.measureText(r.text)
    const asc = Math.round(mt.fontBoundingBoxAscent ?? r.size * 0.8)
    const desc = Math.round(mt.fontBoundingBoxDescent ?? r.size * 0.2)
    const base = r.top + (r.lineHeight - (asc + desc)) / 2 + asc
    p.fillText(r.text, r.x, base)
    if (r.underline) {
      p.fillRect(r.x, base + 2, mt.width - r.spacing, Math.max(1, r.size / 14))
    }
  }
  p.globalAlpha = 1
  p.letterSpacing = '0px'
}

function paintPins(p: PrintPainter, kind: RecordKind, width: number, look: PrintLook) {
  const pin = look.pin()
  if (!pin) return
  for (const b of pinBoxes(kind, width)) p.drawImage(pin, b.x, b.y, b.size, b.size)
}

function paintShape(p: PrintPainter, s: ShapeRun) {
  p.save()
  p.globalAlpha = s.alpha
  if (s.fill) {
    p.fillStyle = s.fill
    p.beginPath()
    p.roundRect(s.x, s.y, s.width, s.height, s.radius)
    p.fill()
  }
  if (s.edge) { p.strokeStyle = s.edge; p.lineWidth = 1; p.beginPath(); p.roundRect(s.x + 0.5, s.y + 0.5, s.width - 1, s.height - 1, s.radius); p.stroke() }
  if (s.rule) { p.fillStyle = s.rule; p.fillRect(s.x, s.y + s.height - 1, s.width, 1) }
  p.restore()
}

/** A label's face in its box's coordinates: shadow, paper under mint stock, inner shade, its line, grain, pins. */
export function paintLabel(p: PrintPainter, w: number, h: number, print: LabelPrint, layout: LabelLayout, look: PrintLook) {
  backdrop(p, look, `label:${w}x${h}`, w, h, (g) => {
    outerShadow(g, w, h, REST_SHADOW)
    const paper = look.paper(w, h)
    if (paper) { g.fillStyle = paper as CanvasPattern; g.fillRect(0, 0, w, h) }
    g.fillStyle = look.stock('mint', h) as string
    g.fillRect(0, 0, w, h)
    insetShadow(g, w, h, [{ x: 0, y: 0, blur: 100, spread: 0, color: '#0003' }, { x: 0, y: -1, blur: 1, spread: 0, color: '#0003' }])
    // The grain goes over the line on the page; under it here, where a line is a few px of type.
    const grain = look.grain()
    if (grain) {
      g.save()
      g.globalCompositeOperation = 'soft-light'
      g.globalAlpha = 0.6
      g.fillStyle = grain as CanvasPattern
      g.fillRect(0, 0, w, h)
      g.restore()
    }
  })
  p.save()
  p.beginPath()
  p.rect(16, layout.clip.y, Math.max(0, w - 32), layout.clip.height)
  p.clip()
  paintRuns(p, layout.runs, print.color || look.color('--color-ink'), look)
  p.restore()
  paintPins(p, 'label', w, look)
}

/** An event's face in its box's coordinates: shadow, print stock, the page, then its form's shapes or its lines. */
export function paintEvent(p: PrintPainter, w: number, h: number, e: EventPrint, layout: EventLayout, look: PrintLook) {
  const ph = layout.page.height
  const height = Math.max(h, layout.height)
  // A passed page is faded and greyed as a whole: its print too.
  const fade = (g: PrintPainter) => { if (e.passed) { g.filter = 'grayscale(0.85)'; g.globalAlpha = 0.7 } }
  backdrop(p, look, `event:${w}x${h}:${height}:${ph}:${e.ink}:${e.passed}:${e.sketch}`, w, height, (g) => {
    outerShadow(g, w, h, REST_SHADOW)
    g.fillStyle = look.color('--stock-print')
    g.fillRect(0, 0, w, height)
    g.save()
    fade(g)
    outerShadow(g, w, ph, [{ x: 0, y: 1, blur: 2, spread: 0, color: '#0004' }])
    const paper = look.paper(w, ph - 10)
    g.save()
    g.transform(1, 0, 0, 1, 0, 10)
    if (paper) { g.fillStyle = paper as CanvasPattern; g.fillRect(0, 0, w, ph - 10) }
    g.fillStyle = look.stock('white', ph - 10) as string
    g.fillRect(0, 0, w, ph - 10)
    g.restore()
    insetShadow(g, w, ph, [{ x: 0, y: 0, blur: 60, spread: 0, color: '#0001' }])
    g.fillStyle = e.ink
    g.fillRect(0, 0, w, 10)
    g.restore()
    for (const s of layout.shapes) paintShape(g, s)
  })
  p.save()
  fade(p)
  paintRuns(p, layout.runs.filter((r) => r.top < ph), e.ink, look, p.globalAlpha)
  p.restore()
  if (layout.stamp) {
    const s = layout.stamp
    p.save()
    p.globalAlpha = 0.85
    p.transform(1, 0, 0, 1, s.x + s.width / 2, s.y + s.height / 2)
    const t = (8 * Math.PI) / 180
    p.transform(Math.cos(t), Math.sin(t), -Math.sin(t), Math.cos(t), 0, 0)
    p.strokeStyle = look.color('--color-ink-pen')
    p.lineWidth = 2
    p.strokeRect(-s.width / 2 + 1, -s.height / 2 + 1, s.width - 2, s.height - 2)
    p.fillStyle = look.color('--color-ink-pen')
    p.font = `700 10px ${FONT_TYPED}`
    p.letterSpacing = '0.8px'
    p.textAlign = 'center'
    p.textBaseline = 'middle'
    p.fillText(s.text, 0.4, 0.5)
    p.letterSpacing = '0px'
    p.restore()
  }
  paintRuns(p, layout.runs.filter((r) => r.top >= ph), look.color('--color-ink'), look)
  paintPins(p, 'event', w, look)
}
