// The card press: every card's design follows from its organization (else department, else name) through the
// shared hashes, so every device prints the same card and colleagues get matching ones.
import { fnv1aHash, unitHash } from '../hashes'

export const pressLayouts = ['boxed', 'monogram', 'ruled', 'centred', 'wordmark', 'embossed', 'column', 'division'] as const
export type PressLayout = (typeof pressLayouts)[number]

export const pressInks = {
  blue: '#1f3d6b', red: '#c4372b', black: '#22201d', gold: '#b8912e', green: '#2a7039', rust: '#8a3f27', teal: '#2f7266', navy: '#1f2a5a',
} as const
export type InkName = keyof typeof pressInks

export const inkPairs: readonly (readonly [InkName, InkName])[] = [
  ['blue', 'red'], ['black', 'gold'], ['black', 'red'], ['green', 'green'], ['black', 'blue'],
  ['blue', 'blue'], ['rust', 'black'], ['teal', 'gold'], ['navy', 'rust'],
]

export const logoConstructions = [
  { construction: 'swoosh', low: 1, high: 1 }, { construction: 'orbit', low: 1, high: 2 }, { construction: 'arrows', low: 2, high: 2 },
  { construction: 'triskelion', low: 1, high: 2 }, { construction: 'fan', low: 6, high: 9 }, { construction: 'emboss', low: 1, high: 1 },
  { construction: 'stripes', low: 5, high: 7 }, { construction: 'hourglass', low: 2, high: 3 }, { construction: 'bars', low: 4, high: 7 },
  { construction: 'sunburst', low: 9, high: 16 },
] as const
export type LogoConstruction = (typeof logoConstructions)[number]['construction']

/** The card stock the name ink must stand out on. */
export const CARD_STOCK = '#f3ecd9'

const STOP_WORDS = new Set(['the', 'of', 'a', 'an', 'and', '&', 'inc', 'inc.', 'corp', 'corp.', 'corporation', 'co', 'co.', 'ltd', 'ltd.', 'llc', 'plc', 'gmbh', 'company'])

export interface PressResult {
  seed: string
  hash: number
  layout: PressLayout
  inks: readonly [InkName, InkName]
  hex: readonly [string, string]
  nameInk: 'accent' | 'key'
}

export interface LogoArt {
  construction: LogoConstruction
  initials: string
  inks: readonly [string, string]
  count: number
  spread: number
  flip: boolean
}

export interface PressedFields { name: string; org: string; dept: string }

export const normaliseLabel = (text: string) => text.trim().toLowerCase().replace(/\s+/g, ' ')

export function pressSeed(card: PressedFields): string {
  return normaliseLabel(card.org) || normaliseLabel(card.dept) || normaliseLabel(card.name)
}

export function pressInitials(seed: string): string {
  const letters: string[] = []
  for (const word of normaliseLabel(seed).split(' ')) {
    if (word === '' || STOP_WORDS.has(word)) continue
    const first = [...word.replace(/[^\p{L}\p{Nd}]/gu, '')][0]
    if (first) letters.push(first)
    if (letters.length === 3) break
  }
  return (letters.length ? letters.join('') : 'X').toUpperCase()
}

function channel(c: number): number {
  const s = c / 255
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
}
function luminance(hex: string): number {
  const n = parseInt(hex.slice(1), 16)
  return 0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255)
}
export function contrastRatio(a: string, b: string): number {
  const [la, lb] = [luminance(a), luminance(b)]
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
}

const pick = <T>(list: readonly T[], hash: number, salt: number): T => list[Math.floor(unitHash(hash, salt) * list.length)]!

export function pressCard(card: PressedFields): PressResult {
  const seed = pressSeed(card)
  const hash = fnv1aHash(`press:${seed}`)
  const inks = pick(inkPairs, hash, 1)
  const hex = [pressInks[inks[0]], pressInks[inks[1]]] as const
  const nameInk = inks[0] !== inks[1] && contrastRatio(hex[1], CARD_STOCK) >= 4.5 ? 'accent' : 'key'
  return { seed, hash, layout: pick(pressLayouts, hash, 0), inks, hex, nameInk }
}

/** Half up to two decimals, done on whole hundredths so that 0.125 does not become 0.12. */
const twoDecimals = (v: number) => Math.floor(v * 100 + 0.5 + 1e-9) / 100

export function logoArt(press: PressResult): LogoArt {
  const row = pick(logoConstructions, press.hash, 2)
  const count = row.low + Math.floor(unitHash(press.hash, 3) * (row.high - row.low + 1))
  let initials = pressInitials(press.seed)
  if (row.construction === 'emboss') initials = [...initials.toLowerCase()].slice(0, 2).join('')
  return {
    construction: row.construction, initials, inks: press.hex, count,
    spread: twoDecimals(unitHash(press.hash, 7)), flip: unitHash(press.hash, 8) < 0.5,
  }
}

/** The longest line of a text set on one line, and on the best two lines. */
export function fitLines(text: string): { one: number; two: number } {
  const words = text.split(/\s+/).filter((w) => w !== '')
  const one = Math.max(1, words.join(' ').length)
  let two = one
  for (let i = 1; i < words.length; i++) {
    two = Math.min(two, Math.max(words.slice(0, i).join(' ').length, words.slice(i).join(' ').length))
  }
  return { one, two }
}

export interface FitRule { measure: number; advance: number; max: number; knee: number; min: number }

/** Size in percent of the card's width: one line at whatever fits up to the maximum, else two at most the knee. */
export function fitSize(rule: FitRule, lines: { one: number; two: number }): number {
  const oneLine = rule.measure / (lines.one * rule.advance)
  const twoLines = Math.min(rule.measure / (lines.two * rule.advance), rule.knee)
  return Math.min(rule.max, Math.max(rule.min, Math.max(oneLine, twoLines)))
}

export const silhouetteIndex = (name: string) => fnv1aHash(name) % 6

export function cardTilt(name: string): number {
  const h = fnv1aHash(name)
  return twoDecimals((((h % 1000) / 999) * 2 - 1) * 1.2)
}

export const cardNudge = (name: string) => (fnv1aHash(`${name}:nudge`) % 3) - 1
