import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { officeScopedKey, onOfficeChange, readOfficeValue, setCurrentOffice, writeOfficeValue } from '../app/lib/officeStorage'
import { installWindow, removeWindow, type MemoryStorage } from './support'

let storage: MemoryStorage
beforeEach(() => { storage = installWindow().localStorage; setCurrentOffice(null) })
afterEach(() => { setCurrentOffice(null); removeWindow() })

describe('office-scoped storage', () => {
  it('scopes keys by the current office, bare while none is known', () => {
    expect(officeScopedKey('tavrin.identity')).toBe('tavrin.identity')
    setCurrentOffice('k3f9m2p1qz')
    expect(officeScopedKey('tavrin.identity')).toBe('tavrin.identity.k3f9m2p1qz')
    writeOfficeValue('tavrin.identity', 'v')
    expect(storage.dump()).toEqual({ 'tavrin.identity.k3f9m2p1qz': 'v' })
  })

  it('moves a bare value to the first office that reads it', () => {
    storage.setItem('tavrin.identity', 'old')
    setCurrentOffice('abc')
    expect(readOfficeValue('tavrin.identity')).toBe('old')
    expect(storage.dump()).toEqual({ 'tavrin.identity.abc': 'old' })
    setCurrentOffice('def')
    expect(readOfficeValue('tavrin.identity')).toBeNull()
  })

  it('prefers the scoped value and leaves the bare one alone then', () => {
    storage.setItem('tavrin.identity', 'bare')
    storage.setItem('tavrin.identity.abc', 'scoped')
    setCurrentOffice('abc')
    expect(readOfficeValue('tavrin.identity')).toBe('scoped')
    expect(storage.getItem('tavrin.identity')).toBe('bare')
  })

  it('does not migrate while no office is known', () => {
    expect(readOfficeValue('tavrin.identity')).toBeNull()
    storage.setItem('tavrin.identity', 'bare')
    expect(readOfficeValue('tavrin.identity')).toBe('bare')
    expect(storage.getItem('tavrin.identity')).toBe('bare')
  })

  it('swallows storage failures', () => {
    setCurrentOffice('abc')
    storage.failing = true
    expect(() => writeOfficeValue('k', 'v')).not.toThrow()
    expect(readOfficeValue('k')).toBeNull()
  })

  it('reads none without a window', () => {
    removeWindow()
    expect(readOfficeValue('k')).toBeNull()
  })

  it('tells listeners only of real changes; empty counts as none', () => {
    const seen: (string | null)[] = []
    const stop = onOfficeChange((id) => seen.push(id))
    expect(setCurrentOffice('a')).toBe(true)
    expect(setCurrentOffice('a')).toBe(false)
    expect(setCurrentOffice('')).toBe(true)
    expect(setCurrentOffice(null)).toBe(false)
    stop()
    setCurrentOffice('b')
    expect(seen).toEqual(['a', null])
  })
})
