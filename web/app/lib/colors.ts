export const FALLBACK_COLOR = '#ffa500'

const HEX = /^#[0-9a-fA-F]{6}$/
const NUM = String.raw`\s*(-?(?:\d+(?:\.\d*)?|\.\d+))\s*`
const HSL = new RegExp(String.raw`^hsl\(${NUM},${NUM}%\s*,${NUM}%\s*\)$`, 'i')

/** True only for #rrggbb: the one form a peer's colour may take to be drawn. */
export function isHexColor(value: unknown): value is string {
  return typeof value === 'string' && HEX.test(value)
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

export function hslToHex(hue: number, saturation: number, lightness: number): string {
  const s = clamp(saturation, 0, 100) / 100
  const l = clamp(lightness, 0, 100) / 100
  const chroma = (1 - Math.abs(2 * l - 1)) * s
  const sector = (((hue % 360) + 360) % 360) / 60
  const x = chroma * (1 - Math.abs((sector % 2) - 1))
  const [r, g, b] =
    sector < 1 ? [chroma, x, 0] :
    sector < 2 ? [x, chroma, 0] :
    sector < 3 ? [0, chroma, x] :
    sector < 4 ? [0, x, chroma] :
    sector < 5 ? [x, 0, chroma] : [chroma, 0, x]
  const m = l - chroma / 2
  const pair = (v: number) => clamp(Math.round((v + m) * 255), 0, 255).toString(16).padStart(2, '0')
  return `#${pair(r)}${pair(g)}${pair(b)}`
}

export function randomColor(random: () => number = Math.random): string {
  return hslToHex(Math.floor(random() * 360), 80, 60)
}

export function normalizeColor(text: unknown): string {
  if (typeof text !== 'string' || text === '') return FALLBACK_COLOR
  const t = text.trim()
  if (HEX.test(t)) return t.toLowerCase()
  const m = HSL.exec(t)
  if (m) return hslToHex(Number(m[1]), Number(m[2]), Number(m[3]))
  return FALLBACK_COLOR
}
