// Installed at boot where the browser has no crypto.randomUUID (plain-HTTP pages on some browsers).

export function formatUuid(bytes: Uint8Array): string {
  const b = Uint8Array.from(bytes.subarray(0, 16))
  b[6] = (b[6]! & 15) | 64
  b[8] = (b[8]! & 63) | 128
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

function randomBytes(): Uint8Array {
  const bytes = new Uint8Array(16)
  const c = globalThis.crypto
  if (c && typeof c.getRandomValues === 'function') return c.getRandomValues(bytes)
  for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256)
  return bytes
}

export function installUuidFallback(): void {
  const c = globalThis.crypto as Crypto | undefined
  if (c && typeof c.randomUUID === 'function') return
  const fallback = () => formatUuid(randomBytes()) as `${string}-${string}-${string}-${string}-${string}`
  if (c) Object.defineProperty(c, 'randomUUID', { value: fallback, configurable: true })
  else Object.defineProperty(globalThis, 'crypto', { value: { randomUUID: fallback }, configurable: true })
}

export function newUuid(): string {
  const c = globalThis.crypto
  return c && typeof c.randomUUID === 'function' ? c.randomUUID() : formatUuid(randomBytes())
}
