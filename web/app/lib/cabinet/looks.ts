// The two looks every office has of its own: a wall shade and a cabinet pattern. Where the office chose
// none, both follow from its id, so every device draws the same room without storing anything.
import { fnv1aHash, unitHash } from '../hashes'

export interface RoomShade {
  id: string; name: string; swatch: string
  base: string; wallTop: string; wall: string; wallFoot: string; floorTop: string; floor: string; skirting: string; vignette: string
}

const shade = (id: string, name: string, c: string[]): RoomShade => ({
  id, name, swatch: c[0]!, base: c[1]!, wallTop: c[2]!, wall: c[3]!, wallFoot: c[4]!, floorTop: c[5]!, floor: c[6]!, skirting: c[7]!, vignette: c[8]!,
})

export const roomShades: readonly RoomShade[] = [
  shade('verdigris', 'Verdigris', ['#2f5047', '#2c4a40', '#3b6257', '#2f5047', '#223b33', '#1f322c', '#18241f', '#3a4a42', 'rgba(4, 12, 9, 0.45)']),
  shade('ledger', 'Ledger blue', ['#2f4553', '#2c404c', '#3b5666', '#2f4553', '#22323c', '#1f2b33', '#182026', '#3a464d', 'rgba(4, 9, 12, 0.45)']),
  shade('oxblood', 'Oxblood', ['#4f3038', '#492c33', '#623f4a', '#4f3038', '#3a2229', '#311f25', '#241719', '#4a383e', 'rgba(12, 4, 6, 0.45)']),
  shade('tobacco', 'Tobacco', ['#4f4230', '#493d2c', '#625340', '#4f4230', '#3a3122', '#31291f', '#241f17', '#4a4337', 'rgba(12, 9, 4, 0.45)']),
  shade('plum', 'Plum', ['#3e3050', '#392c49', '#4e3f63', '#3e3050', '#2c223a', '#251f31', '#1b1724', '#3f3a4a', 'rgba(8, 4, 12, 0.45)']),
]

export function defaultShade(officeId: string): RoomShade {
  return roomShades[fnv1aHash(officeId) % roomShades.length]!
}

export function shadeFor(officeId?: string | null, stored?: string | null): RoomShade {
  return roomShades.find((s) => s.id === stored) ?? defaultShade(officeId ?? '')
}

/** The eight custom properties a room page's root takes from a shade. */
export function shadeStyle(s: RoomShade): Record<string, string> {
  return {
    '--room-base': s.base, '--room-wall-top': s.wallTop, '--room-wall': s.wall, '--room-wall-foot': s.wallFoot,
    '--room-floor-top': s.floorTop, '--room-floor': s.floor, '--room-skirting': s.skirting, '--room-vignette': s.vignette,
  }
}

export type WorkingPatternId = 'catalog' | 'steel' | 'shelf'
export type PatternId = WorkingPatternId | 'plan'

/** Where a kind of sticker may sit on a front, in rem. */
export interface Band { insetMin: number; insetSpan: number; topMin: number; topSpan: number }

export interface CabinetPattern {
  id: PatternId
  name: string
  wing: 'working' | 'archive'
  capacity: number
  motion: 'slide' | 'lift' | 'none'
  file: boolean
  controls: 'tabs' | 'seal'
  labelLines: number
  shift: number
  face: { w: number; h: number } | null
  sides: 'either' | 'right' | null
  postit: Band | null
  mapSeal: Band | null
  tape: { rightMin: number; rightSpan: number; edge: 'top' | 'bottom' } | null
}

const band = (insetMin: number, insetSpan: number, topMin: number, topSpan: number): Band => ({ insetMin, insetSpan, topMin, topSpan })

export const cabinetPatterns: Readonly<Record<PatternId, CabinetPattern>> = {
  catalog: {
    id: 'catalog', name: 'Card catalog', wing: 'working', capacity: 8, motion: 'slide', file: true, controls: 'tabs', labelLines: 1, shift: 0,
    face: { w: 46, h: 6.5 }, sides: 'either', postit: band(1.2, 4.8, 0.5, 2), mapSeal: band(1.4, 5, 2.3, 0.7), tape: { rightMin: 1.2, rightSpan: 6.5, edge: 'bottom' },
  },
  steel: {
    id: 'steel', name: 'Steel cabinet', wing: 'working', capacity: 8, motion: 'slide', file: true, controls: 'tabs', labelLines: 2, shift: 0,
    face: { w: 20.2, h: 8.6 }, sides: 'either', postit: band(0.5, 1.4, 0.5, 1.2), mapSeal: band(0.7, 1.8, 3.4, 1.2), tape: { rightMin: 0.6, rightSpan: 4, edge: 'bottom' },
  },
  shelf: {
    id: 'shelf', name: 'Archive shelf', wing: 'working', capacity: 8, motion: 'lift', file: false, controls: 'tabs', labelLines: 2, shift: 1.2,
    face: { w: 26, h: 5.3125 }, sides: 'right', postit: band(1, 3, 1.45, 0.4), mapSeal: band(7, 3, 1.55, 0.4), tape: { rightMin: 1, rightSpan: 6, edge: 'top' },
  },
  plan: {
    id: 'plan', name: 'Plan chest', wing: 'archive', capacity: 15, motion: 'none', file: false, controls: 'seal', labelLines: 1, shift: 0,
    face: null, sides: null, postit: null, mapSeal: null, tape: null,
  },
}

export const workingPatterns: readonly WorkingPatternId[] = ['catalog', 'steel', 'shelf']
export const archivePattern = 'plan' as const

export function normalizePattern(stored?: string | null): WorkingPatternId {
  return (workingPatterns as readonly string[]).includes(stored ?? '') ? (stored as WorkingPatternId) : 'catalog'
}

/** The pattern of bank t counted from the oldest: each newer bank steps on by one or two, never standing still. */
export function bankPattern(officeId: string, t: number, stored?: string | null): WorkingPatternId {
  let p = normalizePattern(stored)
  for (let k = 1; k <= t; k++) {
    const step = 1 + Math.floor(unitHash(fnv1aHash(`${officeId}:bank:${k}`), 1) * 2)
    p = workingPatterns[(workingPatterns.indexOf(p) + step) % 3]!
  }
  return p
}
