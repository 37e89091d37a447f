import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'

/** The RIFF chunks of a WebP file in order: id and payload. */
function chunks(file: string) {
  const b = readFileSync(new URL(`../public/board/${file}`, import.meta.url))
  expect(b.toString('latin1', 0, 4) + b.toString('latin1', 8, 12)).toBe('RIFFWEBP')
  const out: { id: string; data: Buffer }[] = []
  for (let o = 12; o < b.length;) {
    const n = b.readUInt32LE(o + 4)
    out.push({ id: b.toString('latin1', o, o + 4), data: b.subarray(o + 8, o + 8 + n) })
    o += 8 + n + (n & 1)
  }
  return out
}

// The paper is opaque, but must not be known to the browser as opaque: text on an opaque ground under the threads'
// layer splits every drawn record into layers. A re-encode without its alpha plane would bring that back silently.
describe('the paper texture', () => {
  it('carries an alpha plane over its lossy colour, declared in its header', () => {
    const c = chunks('paper.webp')
    expect(c.map((x) => x.id)).toEqual(['VP8X', 'ALPH', 'VP8 '])
    const head = c[0]!.data
    expect(head[0]! & 0x10, 'the alpha flag').toBe(0x10)
    expect([head.readUIntLE(4, 3) + 1, head.readUIntLE(7, 3) + 1]).toEqual([2048, 2048])
    // Lossless and unfiltered, as tools/web/make-textures.mjs codes its plane of 255: the same pixels as without it.
    expect(c[1]!.data[0]).toBe(1)
  })
})
