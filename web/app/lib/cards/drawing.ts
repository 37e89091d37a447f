// What the card face draws, as plain shapes: the mark's ten constructions (100 x 100), the six busts that stand
// in for a photograph (100 x 124) and the outline of a rotary-file card. Components only render these.
import type { LogoArt } from './press'

export interface Shape {
  tag: 'path' | 'circle' | 'ellipse' | 'rect' | 'polygon' | 'polyline' | 'line' | 'text'
  attrs: Record<string, string | number>
  text?: string
}

/** Ink-free white: under the mark's multiply blend it lets the card stock show through. */
export const PAPER = '#ffffff'
const STOCK = '#f3ecd9'

const r2 = (v: number) => Math.round(v * 100) / 100
const pts = (list: [number, number][]) => list.map(([x, y]) => `${r2(x)},${r2(y)}`).join(' ')
const MIRROR = 'translate(100 0) scale(-1 1)'
const letter = (text: string, size: number, fill: string, extra: Record<string, string | number> = {}): Shape => ({
  tag: 'text', text,
  attrs: { x: 50, y: 52, 'font-size': size, 'font-weight': 900, 'text-anchor': 'middle', 'dominant-baseline': 'central', fill, ...extra },
})

function swoosh(a: LogoArt, K: string, A: string): Shape[] {
  const turn = 'rotate(-14 50 50)'
  const stroke = 10 + 4 * a.spread
  const ring = 'M71.65 37.5 A25 25 0 1 0 71.65 62.5'
  return [
    { tag: 'path', attrs: { d: 'M5 57 C28 47 58 42 96 46 C62 51 32 55 5 57 Z', fill: K, transform: turn } },
    { tag: 'path', attrs: { d: ring, fill: 'none', stroke: PAPER, 'stroke-width': r2(stroke + 5), transform: turn } },
    { tag: 'path', attrs: { d: ring, fill: 'none', stroke: A, 'stroke-width': r2(stroke), transform: turn } },
  ]
}

function orbit(a: LogoArt, K: string, A: string): Shape[] {
  const ry = 13 + 3 * a.count
  const turn = `rotate(${r2(-20 + 12 * a.spread)} 50 52)`
  const back = `M4 52 A46 ${ry} 0 0 1 96 52`
  const front = `M96 52 A46 ${ry} 0 0 1 4 52`
  const t = Math.PI * 0.3
  return [
    { tag: 'path', attrs: { d: back, fill: 'none', stroke: A, 'stroke-width': 4.5, transform: turn } },
    letter([...a.initials][0] ?? 'X', 80, K, { stroke: PAPER, 'stroke-width': 3, 'paint-order': 'stroke' }),
    { tag: 'path', attrs: { d: front, fill: 'none', stroke: PAPER, 'stroke-width': 9, transform: turn } },
    { tag: 'path', attrs: { d: front, fill: 'none', stroke: A, 'stroke-width': 4.5, transform: turn } },
    { tag: 'circle', attrs: { cx: r2(50 + 46 * Math.cos(t)), cy: r2(52 + ry * Math.sin(t)), r: 5.5, fill: A, transform: turn } },
  ]
}

function arrows(a: LogoArt, K: string, A: string): Shape[] {
  const h = 9 + 5 * a.spread
  const arrow = (tail: number, neck: number): [number, number][] =>
    [[tail, 50 - h], [neck, 50 - h], [neck, 50 - h - 8], [50, 50], [neck, 50 + h + 8], [neck, 50 + h], [tail, 50 + h]]
  return [
    { tag: 'rect', attrs: { x: 5, y: r2(50 - h - 5), width: 5, height: r2(2 * h + 10), fill: K } },
    { tag: 'polygon', attrs: { points: pts(arrow(13, 33)), fill: K } },
    { tag: 'polygon', attrs: { points: pts(arrow(92, 67)), fill: A } },
  ]
}

const BLADE = 'M50 50 C59 40 61 22 50 6 C39 22 41 40 50 50 Z'
const SMALL_BLADE = 'M50 50 C55 43 56 33 50 22 C44 33 45 43 50 50 Z'
function triskelion(a: LogoArt, K: string, A: string): Shape[] {
  const blade = (d: string, angle: number, fill: string): Shape => ({ tag: 'path', attrs: { d, fill, transform: `rotate(${angle} 50 50)` } })
  if (a.count === 1) return [blade(BLADE, 0, A), blade(BLADE, 120, K), blade(BLADE, 240, K)]
  return [0, 120, 240].map((r) => blade(BLADE, r, K)).concat([60, 180, 300].map((r) => blade(SMALL_BLADE, r, A)))
}

function fan(a: LogoArt, K: string, A: string): Shape[] {
  const step = 76 / (a.count + 1)
  const threads: Shape[] = []
  for (let i = 1; i <= a.count; i++) {
    threads.push({ tag: 'line', attrs: { x1: 12, y1: r2(88 - i * step), x2: r2(12 + (a.count + 1 - i) * step), y2: 88, stroke: K, 'stroke-width': 1.4 } })
  }
  return [
    { tag: 'circle', attrs: { cx: r2(72 + 6 * a.spread), cy: r2(28 - 6 * a.spread), r: 15, fill: A } },
    { tag: 'polyline', attrs: { points: '12,8 12,88 92,88', fill: 'none', stroke: K, 'stroke-width': 2.2 } },
    ...threads,
  ]
}

function emboss(a: LogoArt): Shape[] {
  return [
    letter(a.initials, 70, '#0000004d', { x: 51.6, y: 53.6 }),
    letter(a.initials, 70, '#ffffffb3', { x: 48.8, y: 50.8 }),
    letter(a.initials, 70, STOCK),
  ]
}

function stripes(a: LogoArt, _K: string, A: string): Shape[] {
  const pitch = 74 / (a.count - 1 / 3)
  const band = (2 * pitch) / 3
  const gaps: Shape[] = [{ tag: 'rect', attrs: { x: 0, y: 0, width: 100, height: 14, fill: PAPER } }]
  for (let n = 0; n < a.count; n++) {
    const bottom = 14 + n * pitch + band
    const next = n === a.count - 1 ? 100 : 14 + (n + 1) * pitch
    gaps.push({ tag: 'rect', attrs: { x: 0, y: r2(bottom), width: 100, height: r2(Math.max(0, next - bottom)), fill: PAPER } })
  }
  return [letter([...a.initials][0] ?? 'X', 104, A), ...gaps]
}

function hourglass(a: LogoArt, K: string, A: string): Shape[] {
  const w = 16 + 6 * a.spread
  const open = 18 + 4 * a.spread
  const shapes: Shape[] = [
    { tag: 'polygon', attrs: { points: pts([[50 - w, 50 - open], [50 + w, 50 - open], [50, 50]]), fill: K } },
    { tag: 'polygon', attrs: { points: pts([[50 - w, 50 + open], [50 + w, 50 + open], [50, 50]]), fill: A } },
  ]
  for (let n = 1; n <= a.count; n++) {
    const half = 19 - 4.4 * n
    const d = 22 + 4 * a.spread + 6.5 * n
    for (const y of [50 - d, 50 + d]) shapes.push({ tag: 'line', attrs: { x1: r2(50 - half), y1: r2(y), x2: r2(50 + half), y2: r2(y), stroke: K, 'stroke-width': 2.8 } })
  }
  return shapes
}

function bars(a: LogoArt, _K: string, A: string): Shape[] {
  const width = 60 / (2 * a.count - 1)
  const shapes: Shape[] = [{ tag: 'rect', attrs: { x: 8, y: 8, width: 84, height: 84, fill: A } }]
  for (let n = 0; n < a.count; n++) {
    const half = 12 + ((7 * n + Math.floor(5 * a.spread)) % 5) * 4.5
    shapes.push({ tag: 'rect', attrs: { x: r2(20 + 2 * n * width), y: r2(50 - half), width: r2(width), height: r2(2 * half), fill: PAPER } })
  }
  return shapes
}

function sunburst(a: LogoArt, K: string, A: string): Shape[] {
  const points: [number, number][] = []
  const n = 2 * a.count
  for (let j = 0; j < n; j++) {
    const angle = -Math.PI / 2 + (j * 2 * Math.PI) / n
    const radius = j % 2 === 0 ? 30 + ((7 * (j / 2) + Math.floor(9 * a.spread)) % 5) * 2.4 : 19
    points.push([50 + radius * Math.cos(angle), 50 + radius * Math.sin(angle)])
  }
  return [
    { tag: 'rect', attrs: { x: 8, y: 8, width: 84, height: 84, fill: K } },
    { tag: 'polygon', attrs: { points: pts(points), fill: PAPER } },
    { tag: 'circle', attrs: { cx: 50, cy: 50, r: r2(15 + 5 * a.spread), fill: A } },
  ]
}

const CONSTRUCTIONS: Record<LogoArt['construction'], (a: LogoArt, K: string, A: string) => Shape[]> = {
  swoosh, orbit, arrows, triskelion, fan, emboss, stripes, hourglass, bars, sunburst,
}
const MIRRORED = new Set<LogoArt['construction']>(['swoosh', 'orbit', 'arrows', 'fan'])

/** The mark's shapes; a flipped mark is mirrored, its letters are not. */
export function logoShapes(art: LogoArt): Shape[] {
  const [K, A] = art.inks
  const shapes = CONSTRUCTIONS[art.construction](art, K, A)
  if (!art.flip || !MIRRORED.has(art.construction)) return shapes
  return shapes.map((s) => (s.tag === 'text' ? s : { ...s, attrs: { ...s.attrs, transform: `${MIRROR} ${s.attrs.transform ?? ''}`.trim() } }))
}

export const SILHOUETTE_PAPER = '#e9dfc8'
const NECK = '#5a4b36'
const DARK = '#2b2418'

interface Bust { cy: number; rx: number; ry: number; shoulders: string; collar?: string; hair: string }
const BUSTS: readonly Bust[] = [
  { cy: 46, rx: 21, ry: 24, shoulders: 'M4 124 C6 100 22 90 50 88 C78 90 94 100 96 124 Z', collar: 'M43 89 L50 101 L57 89 Z',
    hair: 'M29 42 C29 20 71 20 71 42 C66 30 36 30 29 42 Z' },
  { cy: 48, rx: 18, ry: 26, shoulders: 'M10 124 C12 102 26 92 50 90 C74 92 88 102 90 124 Z', collar: 'M38 91 Q50 106 62 91 Q50 98 38 91 Z',
    hair: 'M30 52 C26 16 74 16 70 52 L70 66 C66 50 68 36 50 34 C32 36 34 50 30 66 Z' },
  { cy: 50, rx: 19, ry: 24, shoulders: 'M8 124 L10 100 Q12 92 30 90 L70 90 Q88 92 90 100 L92 124 Z', collar: 'M40 90 L50 120 L45 97 Z M60 90 L50 120 L55 97 Z',
    hair: 'M31 46 C31 24 69 24 69 46 C64 36 38 36 31 46 Z' },
  { cy: 47, rx: 20, ry: 23, shoulders: 'M0 124 C2 98 20 88 50 86 C80 88 98 98 100 124 Z',
    hair: 'M30 44 C28 22 72 22 70 44 C62 34 40 32 30 44 Z' },
  { cy: 49, rx: 17, ry: 25, shoulders: 'M10 124 C12 102 26 92 50 90 C74 92 88 102 90 124 Z', collar: 'M43 90 H57 V100 H43 Z',
    hair: 'M33 46 C31 22 69 22 67 46 C64 34 54 30 48 31 L46 38 C40 36 35 40 33 46 Z' },
  { cy: 47, rx: 19, ry: 25, shoulders: 'M16 124 C18 102 30 92 50 90 C70 92 82 102 84 124 Z', collar: 'M41 90 L50 118 L59 90 Z',
    hair: 'M31 44 C30 21 70 21 69 44 C63 33 37 33 31 44 Z' },
]

/** One of the six busts: paper, neck, shoulders, collar, head and hair. */
export function silhouetteShapes(index: number): Shape[] {
  const b = BUSTS[((index % 6) + 6) % 6]!
  const shapes: Shape[] = [
    { tag: 'rect', attrs: { x: 0, y: 0, width: 100, height: 124, fill: SILHOUETTE_PAPER } },
    { tag: 'rect', attrs: { x: 43, y: b.cy, width: 14, height: 96 - b.cy, fill: NECK } },
    { tag: 'path', attrs: { d: b.shoulders, fill: DARK } },
  ]
  if (b.collar) shapes.push({ tag: 'path', attrs: { d: b.collar, fill: SILHOUETTE_PAPER, opacity: 0.85 } })
  shapes.push({ tag: 'ellipse', attrs: { cx: 50, cy: b.cy, rx: b.rx, ry: b.ry, fill: DARK } })
  shapes.push({ tag: 'path', attrs: { d: b.hair, fill: DARK } })
  return shapes
}

/**
 * The sheet cut as a rotary-file card: a T-slot rising from the middle of the foot and a notch in the left edge.
 * Measures are in percent of the card's width; the sheet is 16:9, so heights are scaled to percent of its height.
 */
export function cardOutline(): string {
  const up = (v: number) => `${r2(100 - (v * 16) / 9)}%`
  const p = (x: number, v: number) => `${r2(x)}% ${up(v)}`
  const corners = [
    '0% 0%', '100% 0%', '100% 100%',
    p(51.5, 0), p(51.5, 2.8), p(52.8, 2.8), p(53.5, 3.5), p(53.5, 5.7), p(52.8, 6.4),
    p(47.2, 6.4), p(46.5, 5.7), p(46.5, 3.5), p(47.2, 2.8), p(48.5, 2.8), p(48.5, 0),
    '0% 100%', p(0, 2.8), p(4.2, 2.8), p(4.2, 6.4), p(0, 6.4),
  ]
  return `polygon(${corners.join(', ')})`
}
