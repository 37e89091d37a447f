// Browser storage scoped to the open office: "key.officeId". The page learns the office from its session.

let currentOffice: string | null = null
const listeners = new Set<(officeId: string | null) => void>()

function storage(): Storage | null {
  try {
    const w = (globalThis as { window?: { localStorage?: Storage } }).window
    return w?.localStorage ?? null
  } catch {
    return null
  }
}

export function currentOfficeId(): string | null {
  return currentOffice
}

/** Returns false when nothing changed; an empty id counts as none. */
export function setCurrentOffice(id: string | null | undefined): boolean {
  const next = id ? id : null
  if (next === currentOffice) return false
  currentOffice = next
  for (const listener of [...listeners]) listener(next)
  return true
}

export function onOfficeChange(listener: (officeId: string | null) => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function officeScopedKey(key: string): string {
  return currentOffice ? `${key}.${currentOffice}` : key
}

export function readValue(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeValue(key: string, value: string): void {
  try {
    storage()?.setItem(key, value)
  } catch {
    // quota or disabled storage: the write is lost
  }
}

function removeValue(key: string): void {
  try {
    storage()?.removeItem(key)
  } catch {
    // ignored like every storage failure
  }
}

export function readOfficeValue(key: string): string | null {
  if (!storage()) return null
  const scoped = officeScopedKey(key)
  const value = readValue(scoped)
  if (value !== null) return value
  if (scoped === key) return null
  // Values written before offices were told apart go to the first office that reads them.
  const bare = readValue(key)
  if (bare === null) return null
  writeValue(scoped, bare)
  removeValue(key)
  return bare
}

export function writeOfficeValue(key: string, value: string): void {
  writeValue(officeScopedKey(key), value)
}
