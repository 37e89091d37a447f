// The characters a WOFF2 face can draw, read from its cmap table (formats 4 and 12).
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliDecompressSync } from 'node:zlib'

const GLYF = 10
const LOCA = 11

function base128(buf: Buffer, at: { i: number }): number {
  let value = 0
  for (let n = 0; n < 5; n++) {
    const b = buf[at.i++]!
    value = value * 128 + (b & 0x7f)
    if (!(b & 0x80)) return value
  }
  throw new Error('bad UIntBase128')
}

function cmapOf(font: Buffer): Set<number> {
  if (font.toString('latin1', 0, 4) !== 'wOF2') throw new Error('not a WOFF2 file')
  const numTables = font.readUInt16BE(12)
  const compressedSize = font.readUInt32BE(20)
  const at = { i: 48 }
  let offset = 0
  let cmap: { offset: number, length: number } | null = null
  for (let t = 0; t < numTables; t++) {
    const flags = font[at.i++]!
    const known = flags & 0x3f
    let tag = ''
    if (known === 0x3f) { tag = font.toString('latin1', at.i, at.i + 4); at.i += 4 }
    const origLength = base128(font, at)
    const version = flags >> 6
    const transformed = known === GLYF || known === LOCA ? version === 0 : version !== 0
    const length = transformed ? base128(font, at) : origLength
    if (known === 0 || tag === 'cmap') cmap = { offset, length }
    offset += length
  }
  if (!cmap) throw new Error('no cmap table')
  const data = brotliDecompressSync(font.subarray(at.i, at.i + compressedSize))
  const table = data.subarray(cmap.offset, cmap.offset + cmap.length)
  const drawn = new Set<number>()
  const count = table.readUInt16BE(2)
  for (let r = 0; r < count; r++) {
    const sub = table.subarray(table.readUInt32BE(4 + r * 8 + 4))
    const format = sub.readUInt16BE(0)
    if (format === 4) {
      const segs = sub.readUInt16BE(6) / 2
      const ends = 14, starts = 16 + segs * 2, deltas = starts + segs * 2, ranges = deltas + segs * 2
      for (let s = 0; s < segs; s++) {
        const end = sub.readUInt16BE(ends + s * 2), start = sub.readUInt16BE(starts + s * 2)
        const delta = sub.readInt16BE(deltas + s * 2), range = sub.readUInt16BE(ranges + s * 2)
        for (let c = start; c <= end && c !== 0xffff; c++) {
          let glyph: number
          if (range === 0) glyph = (c + delta) & 0xffff
          else {
            const g = sub.readUInt16BE(ranges + s * 2 + range + (c - start) * 2)
            glyph = g === 0 ? 0 : (g + delta) & 0xffff
          }
          if (glyph !== 0) drawn.add(c)
        }
      }
    } else if (format === 12) {
      const groups = sub.readUInt32BE(12)
      for (let g = 0; g < groups; g++) {
        const start = sub.readUInt32BE(16 + g * 12), end = sub.readUInt32BE(20 + g * 12)
        if (sub.readUInt32BE(24 + g * 12) === 0 && start === end) continue
        for (let c = start; c <= end; c++) drawn.add(c)
      }
    }
  }
  return drawn
}

/** Every code point all the given faces draw (a character must be drawable in each weight used). */
export function drawableBy(files: string[]): Set<number> {
  const sets = files.map((f) => cmapOf(readFileSync(f)))
  const [first, ...rest] = sets
  return new Set([...first!].filter((c) => rest.every((s) => s.has(c))))
}

/** The manual's typewriter face, regular and bold (a character of the body must be drawable in both). */
export function manualFaceFiles(web: string): string[] {
  const files = join(web, 'node_modules/@fontsource/courier-prime/files')
  return [400, 700].map((w) => join(files, `courier-prime-latin-${w}-normal.woff2`))
}
