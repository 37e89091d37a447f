// The wall calendar's print: three inks of loose geometric motifs over 240 x 170 paper, the same for a month
// on every device and different from month to month.
import { seededRandom } from '../hashes'

export const PRINT_INKS = { red: '#c4372b', black: '#22201d', ochre: '#d6a23f', blue: '#2d4f7d', teal: '#2f7266', rust: '#8a3f27' } as const
export const PRINT_PAPER = '#ebe2cb'
const W = 240
const H = 170

type Plate = 'red' | 'black' | 'accent'
export interface PrintShape { tag: 'polygon' | 'circle' | 'path'; attrs: Record<string, string | number>; opacity: number }
export interface PrintPlate { plate: Plate; ink: string; dx: number; dy: number; shapes: PrintShape[] }
export interface CalendarPrint { accent: string; plates: PrintPlate[] }

const LARGE = ['bands', 'sun', 'wedges', 'rays'] as const
const SMALL = ['hatch', 'type', 'dots', 'rings', 'arc', 'checker'] as const
const ORDER = ['bands', 'sun', 'arc', 'hatch', 'wedges', 'rays', 'type', 'dots', 'checker', 'rings'] as const
type Motif = (typeof ORDER)[number]

const d1 = (v: number) => Math.round(v * 10) / 10
const pts = (list: [number, number][]) => list.map(([x, y]) => `${d1(x)},${d1(y)}`).join(' ')
const deg = (a: number) => (a * Math.PI) / 180

export function calendarPrint(year: number, month: number): CalendarPrint {
  const r = seededRandom(Math.imul(year * 12 + month, 2654435761) >>> 0)
  const R = (a: number, b: number) => a + r() * (b - a)
  const I = (a: number, b: number) => Math.floor(R(a, b + 1))
  const either = () => r() < 0.5
  const pick = <T>(list: readonly T[]) => list[Math.min(list.length - 1, Math.floor(r() * list.length))]!
  const shuffled = <T>(list: readonly T[]) => {
    const out = [...list]
    for (let i = out.length - 1; i > 0; i--) { const j = Math.floor(r() * (i + 1)); [out[i], out[j]] = [out[j]!, out[i]!] }
    return out
  }
  const accent = [PRINT_INKS.ochre, PRINT_INKS.blue, PRINT_INKS.teal, PRINT_INKS.rust][(month + year) % 4]!
  const plates: Record<Plate, PrintShape[]> = { red: [], black: [], accent: [] }
  const anyInk = (): Plate => pick(['red', 'black', 'accent'] as const)
  const add = (plate: Plate, tag: PrintShape['tag'], attrs: PrintShape['attrs']) => plates[plate].push({ tag, attrs, opacity: d1(R(0.86, 0.96)) })
  const rotated = (cx: number, cy: number, a: number, corners: [number, number][]): [number, number][] =>
    corners.map(([x, y]) => [cx + x * Math.cos(a) - y * Math.sin(a), cy + x * Math.sin(a) + y * Math.cos(a)])
  const box = (cx: number, cy: number, w: number, h: number, a: number) =>
    rotated(cx, cy, a, [[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]])

  const draw: Record<Motif, () => void> = {
    bands() {
      const n = I(1, 2)
      for (let i = 0; i < n; i++) {
        const thick = R(9, 34)
        const a = deg((either() ? 1 : -1) * R(16, 42))
        add(i === 0 ? anyInk() : 'black', 'polygon', { points: pts(box(R(40, 200), R(30, 140), 420, thick, a)) })
      }
    },
    sun() {
      const radius = R(26, 58)
      const x = either() ? R(40, 100) : R(140, 200)
      const y = R(30, 80)
      add(r() < 0.6 ? 'red' : 'accent', 'circle', { cx: d1(x), cy: d1(y), r: d1(radius) })
      if (r() < 0.6) add('black', 'circle', { cx: d1(x), cy: d1(y), r: d1(radius + R(6, 14)), fill: 'none', stroke: 'currentColor', 'stroke-width': d1(R(1.2, 2.6)) })
    },
    hatch() {
      const n = I(1, 2)
      for (let i = 0; i < n; i++) {
        const w = R(40, 110); const h = R(28, 80)
        const x0 = R(0, W - w); const y0 = R(0, H - h)
        const gap = R(3, 5.5)
        const a = deg(pick([0, 45, -45, 90]))
        const width = R(0.8, 1.6)
        add(r() < 0.7 ? 'black' : 'accent', 'path', { d: hatchLines(x0, y0, w, h, gap, a), fill: 'none', stroke: 'currentColor', 'stroke-width': d1(width) })
      }
    },
    wedges() {
      const n = I(4, 6)
      for (let i = 0; i < n; i++) {
        const [x, y] = [R(0, W), R(0, H)]
        const toward = Math.atan2(R(0, H) - y, R(0, W) - x)
        const len = R(60, 170); const half = R(0.12, 0.45)
        add(anyInk(), 'polygon', { points: pts([[x, y], [x + len * Math.cos(toward - half), y + len * Math.sin(toward - half)], [x + len * Math.cos(toward + half), y + len * Math.sin(toward + half)]]) })
      }
    },
    rays() {
      const n = I(5, 11)
      const edge = I(0, 3)
      const along = r(); const beyond = R(0, 20)
      const origin: [number, number] = [[along * W, -beyond], [W + beyond, along * H], [along * W, H + beyond], [-beyond, along * H]][edge] as [number, number]
      const ink: Plate = either() ? 'black' : 'accent'
      const centre = Math.atan2(85 - origin[1], 120 - origin[0])
      for (let i = 0; i < n; i++) {
        const a = centre + R(-0.7, 0.7); const half = R(0.008, 0.03); const len = R(120, 260)
        add(ink, 'polygon', { points: pts([origin, [origin[0] + len * Math.cos(a - half), origin[1] + len * Math.sin(a - half)], [origin[0] + len * Math.cos(a + half), origin[1] + len * Math.sin(a + half)]]) })
      }
    },
    type() {
      const n = I(4, 7)
      const x = R(10, 150); const y = R(8, H - 8 - 7 * n)
      for (let i = 0; i < n; i++) {
        const len = R(28, 78)
        add('black', 'polygon', { points: pts([[x, y + 7 * i], [x + len, y + 7 * i], [x + len, y + 7 * i + 3.6], [x, y + 7 * i + 3.6]]) })
      }
    },
    dots() {
      const cols = I(3, 6); const rows = I(3, 5)
      const radius = R(1.4, 2.4)
      const ink: Plate = either() ? 'red' : 'accent'
      const x = R(10, W - 10 - 7 * cols); const y = R(10, H - 10 - 7 * rows)
      let d = ''
      for (let i = 0; i < cols; i++) for (let j = 0; j < rows; j++) d += circlePath(x + 7 * i, y + 7 * j, radius)
      add(ink, 'path', { d })
    },
    rings() {
      const n = I(2, 3)
      for (let i = 0; i < n; i++) {
        const radius = R(8, 24); const width = R(1, 2.2)
        add(anyInk(), 'circle', { cx: d1(R(20, 220)), cy: d1(R(20, 150)), r: d1(radius), fill: 'none', stroke: 'currentColor', 'stroke-width': d1(width) })
      }
    },
    arc() {
      const n = I(1, 2)
      for (let i = 0; i < n; i++) {
        const outer = R(34, 76); const thick = R(7, 18); const sweep = R(0.45 * Math.PI, 1.25 * Math.PI); const start = R(0, 2 * Math.PI)
        add(anyInk(), 'path', { d: arcPath(R(30, 210), R(30, 140), outer, outer - thick, start, start + sweep) })
      }
    },
    checker() {
      const cols = I(3, 6); const rows = I(2, 4); const size = R(6, 10)
      const a = deg(pick([0, 45, -30]))
      const [x, y] = [R(20, 180), R(20, 120)]
      let d = ''
      for (let i = 0; i < cols; i++) for (let j = 0; j < rows; j++) {
        if ((i + j) % 2) continue
        const c = rotated(x, y, a, [[i * size, j * size], [(i + 1) * size, j * size], [(i + 1) * size, (j + 1) * size], [i * size, (j + 1) * size]])
        d += `M${c.map(([px, py]) => `${d1(px)} ${d1(py)}`).join('L')}Z`
      }
      add(anyInk(), 'path', { d })
    },
  }

  const chosen = new Set<Motif>([...shuffled(LARGE).slice(0, I(2, 3)), ...shuffled(SMALL).slice(0, I(3, 4))])
  for (const motif of ORDER) if (chosen.has(motif)) draw[motif]()
  const offset = () => ({ dx: d1(R(-1.6, 1.6)), dy: d1(R(-1.6, 1.6)) })
  const red = offset()
  const acc = offset()
  return {
    accent,
    plates: [
      { plate: 'red', ink: PRINT_INKS.red, ...red, shapes: plates.red },
      { plate: 'black', ink: PRINT_INKS.black, dx: 0, dy: 0, shapes: plates.black },
      { plate: 'accent', ink: accent, ...acc, shapes: plates.accent },
    ],
  }
}

function circlePath(cx: number, cy: number, radius: number): string {
  return `M${d1(cx - radius)} ${d1(cy)}a${d1(radius)} ${d1(radius)} 0 1 0 ${d1(2 * radius)} 0a${d1(radius)} ${d1(radius)} 0 1 0 ${d1(-2 * radius)} 0`
}

function arcPath(cx: number, cy: number, outer: number, inner: number, from: number, to: number): string {
  const at = (rad: number, a: number) => `${d1(cx + rad * Math.cos(a))} ${d1(cy + rad * Math.sin(a))}`
  const large = to - from > Math.PI ? 1 : 0
  return `M${at(outer, from)}A${d1(outer)} ${d1(outer)} 0 ${large} 1 ${at(outer, to)}L${at(inner, to)}A${d1(inner)} ${d1(inner)} 0 ${large} 0 ${at(inner, from)}Z`
}

/** Parallel lines `gap` apart at angle `a`, clipped to the box. */
function hatchLines(x0: number, y0: number, w: number, h: number, gap: number, a: number): string {
  const [dx, dy] = [Math.cos(a), Math.sin(a)]
  const [nx, ny] = [-dy, dx]
  const [cx, cy] = [x0 + w / 2, y0 + h / 2]
  const reach = Math.abs(nx * w / 2) + Math.abs(ny * h / 2)
  let d = ''
  for (let o = -reach + gap / 2; o < reach; o += gap) {
    const [px, py] = [cx + nx * o, cy + ny * o]
    let lo = -Infinity; let hi = Infinity
    for (const [p, v, min, max] of [[px, dx, x0, x0 + w], [py, dy, y0, y0 + h]] as const) {
      if (Math.abs(v) < 1e-9) { if (p < min || p > max) { lo = 1; hi = 0 } continue }
      const t1 = (min - p) / v; const t2 = (max - p) / v
      lo = Math.max(lo, Math.min(t1, t2)); hi = Math.min(hi, Math.max(t1, t2))
    }
    if (lo < hi) d += `M${d1(px + dx * lo)} ${d1(py + dy * lo)}L${d1(px + dx * hi)} ${d1(py + dy * hi)}`
  }
  return d
}
