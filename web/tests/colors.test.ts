import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { hslToHex, isHexColor, normalizeColor, randomColor } from '../app/lib/colors'
import { participantColor, COLORS_KEY } from '../app/lib/identity'
import { setCurrentOffice } from '../app/lib/officeStorage'
import { installWindow, removeWindow, type MemoryStorage } from './support'

describe('normalizeColor', () => {
  it.each([
    [undefined, '#ffa500'], ['', '#ffa500'], ['red', '#ffa500'], ['#abc', '#ffa500'], ['#12345g', '#ffa500'],
    ['#A1B2C3', '#a1b2c3'], ['  #a1b2c3 ', '#a1b2c3'],
    ['hsl(120, 100%, 25%)', '#008000'], ['HSL( -240 ,100 %, 25%)', '#008000'], ['hsl(0,100%,50%)', '#ff0000'],
    ['hsl(210.5, 80%, 60.5%)', hslToHex(210.5, 80, 60.5)], ['hsl(120, 100, 25)', '#ffa500'],
    ['url(x);background:red', '#ffa500'],
  ])('%j → %s', (input, expected) => {
    expect(normalizeColor(input)).toBe(expected)
  })
})

describe('hslToHex', () => {
  it.each([
    [0, 0, 0, '#000000'], [0, 0, 100, '#ffffff'], [60, 100, 50, '#ffff00'], [180, 100, 50, '#00ffff'],
    [300, 100, 50, '#ff00ff'], [240, 100, 50, '#0000ff'], [720, 100, 50, '#ff0000'], [-60, 100, 50, '#ff00ff'],
    [0, 150, -20, '#000000'], [0, 0, 50.1, '#808080'],
  ])('hsl(%d, %d%%, %d%%) = %s', (h, s, l, hex) => {
    expect(hslToHex(h, s, l)).toBe(hex)
  })
  it('always gives #rrggbb from randomColor', () => {
    for (const r of [0, 0.5, 0.999]) expect(isHexColor(randomColor(() => r))).toBe(true)
  })
})

describe('participantColor', () => {
  let storage: MemoryStorage
  beforeEach(() => { storage = installWindow().localStorage; setCurrentOffice('office1') })
  afterEach(() => { setCurrentOffice(null); removeWindow() })

  it('takes and remembers an announced colour', () => {
    expect(participantColor('u1', 'hsl(120, 100%, 25%)')).toBe('#008000')
    expect(JSON.parse(storage.getItem(`${COLORS_KEY}.office1`)!)).toEqual({ u1: '#008000' })
    expect(participantColor('u1')).toBe('#008000')
  })

  it('keeps a silent peer on the colour it had, and a random one then stays', () => {
    const first = participantColor('u2')
    expect(isHexColor(first)).toBe(true)
    expect(participantColor('u2', null)).toBe(first)
  })

  it('draws an unreadable announced colour as the fallback', () => {
    expect(participantColor('u3', 'red')).toBe('#ffa500')
  })

  it('reads the map again after the office changes', () => {
    participantColor('u1', '#111111')
    storage.setItem(`${COLORS_KEY}.office2`, JSON.stringify({ u1: '#222222' }))
    setCurrentOffice('office2')
    expect(participantColor('u1')).toBe('#222222')
  })

  it('treats an unreadable stored map as empty', () => {
    storage.setItem(`${COLORS_KEY}.office3`, '{not json')
    setCurrentOffice('office3')
    expect(participantColor('u9', '#00ff00')).toBe('#00ff00')
  })
})
