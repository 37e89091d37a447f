import { describe, expect, it } from 'vitest'
import { fnv1aHash, officeColor, seededRandom, unitHash } from '../app/lib/hashes'

// Reference arithmetic in BigInt, independent of the 32-bit tricks under test.
const M = 2n ** 32n
const u = (n: bigint) => ((n % M) + M) % M
function refFnv(text: string): number {
  let h = 2166136261n
  for (const unit of Array.from({ length: text.length }, (_, i) => BigInt(text.charCodeAt(i)))) h = u((h ^ unit) * 16777619n)
  return Number(h)
}
function refUnit(v: number, k: number): number {
  let n = u(BigInt(v) ^ u(BigInt(k + 1) * 2654435769n))
  n = u((n ^ (n >> 15n)) * 2246822507n)
  n = u((n ^ (n >> 13n)) * 3266489909n)
  return Number(n ^ (n >> 16n)) / 2 ** 32
}
function refMulberry(seed: number, count: number): number[] {
  let s = u(BigInt(seed))
  const out: number[] = []
  for (let i = 0; i < count; i++) {
    s = u(s + 1831565813n)
    let t = u((s ^ (s >> 15n)) * (s | 1n))
    t = u(t ^ u(t + u((t ^ (t >> 7n)) * (t | 61n))))
    out.push(Number(t ^ (t >> 14n)) / 2 ** 32)
  }
  return out
}

const texts = ['', 'a', 'abc', 'k3f9m2p1qz', 'Zoë', 'Ελλάδα', 'пример', '日本語', '😀', 'a😀b', '\ud83d', 'x'.repeat(500)]

describe('fnv1aHash', () => {
  it.each(texts)('hashes %j per UTF-16 code unit', (t) => {
    expect(fnv1aHash(t)).toBe(refFnv(t))
  })
  it('is the FNV-1a offset basis for the empty text and stays unsigned', () => {
    expect(fnv1aHash('')).toBe(2166136261)
    for (const t of texts) expect(fnv1aHash(t)).toBeGreaterThanOrEqual(0)
  })
  it('hashes a surrogate pair as two units, not one code point', () => {
    expect(fnv1aHash('😀')).toBe(refFnv('\ud83d\ude00'))
    expect(fnv1aHash('😀')).not.toBe(refFnv(String.fromCharCode(0x1f600 & 0xffff)))
  })
})

describe('unitHash', () => {
  it.each([[0, 0], [1, 0], [1, 1], [4294967295, 2], [2166136261, 7], [fnv1aHash('日本語'), 3]])('unitHash(%d, %d)', (v, k) => {
    const x = unitHash(v, k)
    expect(x).toBe(refUnit(v, k))
    expect(x).toBeGreaterThanOrEqual(0)
    expect(x).toBeLessThan(1)
  })
  it('gives independent numbers for different salts', () => {
    expect(unitHash(12345, 0)).not.toBe(unitHash(12345, 1))
  })
})

describe('seededRandom', () => {
  it.each([0, 1, 42, 2 ** 31, 4294967295])('follows Mulberry32 from seed %d', (seed) => {
    const next = seededRandom(seed)
    expect(Array.from({ length: 8 }, next)).toEqual(refMulberry(seed, 8))
  })
})

describe('officeColor', () => {
  it.each([['', '#c9a227'], ['a', '#7f9c6a'], ['abc', '#8c6f5a']])('%j is %s', (t, c) => {
    expect(officeColor(t)).toBe(c)
  })
  it('wraps the hash at 32 bits for long and non-ASCII ids', () => {
    const palette = ['#c9a227', '#7f9c6a', '#8c6f5a', '#6b8ca3', '#a4736b', '#8a7fa8', '#9c8b5a', '#5f8f86']
    for (const t of texts) {
      let h = 0n
      for (let i = 0; i < t.length; i++) h = u(h * 31n + BigInt(t.charCodeAt(i)))
      expect(officeColor(t)).toBe(palette[Number(h % 8n)])
    }
  })
})
