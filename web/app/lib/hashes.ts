// Looks that must match on every device come from these; all arithmetic is 32-bit unsigned.

export function fnv1aHash(text: string): number {
  let h = 2166136261
  for (let i = 0; i < text.length; i++) {
    h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0
  }
  return h >>> 0
}

export function unitHash(value: number, salt = 0): number {
  let n = (value ^ Math.imul(salt + 1, 2654435769)) >>> 0
  n = Math.imul(n ^ (n >>> 15), 2246822507) >>> 0
  n = Math.imul(n ^ (n >>> 13), 3266489909) >>> 0
  return ((n ^ (n >>> 16)) >>> 0) / 4294967296
}

/** Mulberry32. */
export function seededRandom(seed: number): () => number {
  let s = seed >>> 0
  return () => {
    s = (s + 1831565813) >>> 0
    let t = Math.imul(s ^ (s >>> 15), s | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

export const OFFICE_PALETTE = ['#c9a227', '#7f9c6a', '#8c6f5a', '#6b8ca3', '#a4736b', '#8a7fa8', '#9c8b5a', '#5f8f86'] as const

export function officeColor(text: string): string {
  let h = 0
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0
  return OFFICE_PALETTE[h % 8]!
}
