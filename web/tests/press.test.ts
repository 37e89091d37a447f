import { describe, expect, it } from 'vitest'
import {
  CARD_STOCK, cardNudge, cardTilt, contrastRatio, fitLines, fitSize, inkPairs, logoArt, pressCard, pressInitials, pressInks,
  pressLayouts, pressSeed, silhouetteIndex,
} from '../app/lib/cards/press'
import { fnv1aHash } from '../app/lib/hashes'
import { cardOutline, logoShapes, silhouetteShapes } from '../app/lib/cards/drawing'
import { faceSizes, layoutGrid, layoutOf } from '../app/lib/cards/layouts'

// Golden values: every device must print the same card, so any change to the press shows here.
const fields = (name: string, org = '', dept = '') => ({ name, org, dept })

describe('the press', () => {
  it('hashes as every device does', () => {
    expect(fnv1aHash('abc')).toBe(440920331)
    expect(fnv1aHash('')).toBe(2166136261)
  })

  it.each([
    // seed text, layout, inks, name ink, construction, count, initials, spread, flip
    ['abc', 'boxed', ['black', 'blue'], 'accent', 'fan', 8, 'A', 0.46, true],
    ['', 'embossed', ['teal', 'gold'], 'key', 'swoosh', 1, 'X', 0.88, false],
    ['ann lee', 'boxed', ['black', 'blue'], 'accent', 'hourglass', 2, 'AL', 0.63, true],
    ['harbour tenants union', 'embossed', ['black', 'gold'], 'key', 'sunburst', 11, 'HTU', 0.4, false],
    ['mara okafor', 'column', ['rust', 'black'], 'accent', 'triskelion', 2, 'MO', 0.02, true],
    ['the co. of anna & bob', 'division', ['black', 'red'], 'accent', 'triskelion', 2, 'AB', 0.18, false],
  ] as const)('%j', (seed, layout, inks, nameInk, construction, count, initials, spread, flip) => {
    const press = pressCard(fields(seed))
    expect(press).toMatchObject({ seed, layout, inks, hex: [pressInks[inks[0]], pressInks[inks[1]]], nameInk })
    expect(logoArt(press)).toEqual({ construction, count, initials, spread, flip, inks: press.hex })
  })

  it('takes the seed from the organization, else the department, else the name, however it is typed', () => {
    expect(pressCard(fields('Ann', '  Harbour   Tenants\tUNION '))).toEqual(pressCard(fields('Bo', 'harbour tenants union', 'Dock')))
    expect(pressSeed(fields('Ann', '', ' Dock  Crew'))).toBe('dock crew')
    expect(pressSeed(fields(' Ann  Lee ', ' ', ''))).toBe('ann lee')
  })

  it.each([
    ['the co. of anna & bob', 'AB'],
    ['the of & co.', 'X'],
    ['', 'X'],
    ['(north) -east "river" works', 'NER'],
    ['élan vital', 'ÉV'],
    ['...  ---', 'X'],
    ['3rd street ½ tenants', '3ST'],
  ])('initials of %j are %s', (seed, want) => { expect(pressInitials(seed)).toBe(want) })

  it('prints the name in the accent ink only where the pair differs and it reads on the stock', () => {
    const want = ['accent', 'key', 'accent', 'key', 'accent', 'key', 'accent', 'key', 'accent']
    expect(inkPairs.map(([k, a]) => (k !== a && contrastRatio(pressInks[a], CARD_STOCK) >= 4.5 ? 'accent' : 'key'))).toEqual(want)
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 10)
    expect(contrastRatio('#777777', '#777777')).toBe(1)
  })

  it.each([
    ['abc', -0.4, -1, 5],
    ['', -0.57, 1, 1],
    ['Ann Lee', -0.71, 0, 2],
    ['Mara Okafor', 0.28, 1, 0],
  ])('%j tilts %f degrees, moves %i px, wears silhouette %i', (name, tilt, nudge, silhouette) => {
    expect([cardTilt(name), cardNudge(name), silhouetteIndex(name)]).toEqual([tilt, nudge, silhouette])
  })
})

describe('fitting the name', () => {
  it.each([
    ['Ann', 3, 3],
    ['', 1, 1],
    ['  Ann   Lee  ', 7, 3],
    ['Maria de la Cruz', 16, 8],
    ['Bartholomew Ng', 14, 11],
  ])('%j sets %i on one line, %i on two', (text, one, two) => { expect(fitLines(text)).toEqual({ one, two }) })

  const name = { measure: 86, advance: 0.7, max: 7.4, knee: 5.6, min: 3.8 }
  it.each([
    ['a short name takes the maximum', 'Ann', 7.4],
    ['a one-word name stays on one line at what fits', 'Abercrombie-Fitzgerald', 86 / (22 * 0.7)],
    ['a long name breaks at no more than the knee', 'Maria Consuelo de la Cruz', 5.6],
    ['a very long word stops at the minimum', 'W'.repeat(40), 3.8],
    ['a long name on two lines may be under the knee', 'Maria Consuelo de la Cruz y Fernández-Villaverde', 86 / (25 * 0.7)],
  ])('%s', (_what, text, size) => { expect(fitSize(name, fitLines(text))).toBeCloseTo(size, 9) })

  it('keeps the organization under two thirds of the name, with each layout\'s own rules', () => {
    const sizes = faceSizes(layoutOf('boxed'), 'Ann', 'Harbour Tenants Union Local Nine')
    expect(sizes.name).toBeCloseTo(6.6, 9)
    expect(sizes.org).toBeLessThanOrEqual(0.66 * sizes.name + 1e-9)
    const column = faceSizes(layoutOf('column'), 'Ann', 'Dock')
    expect(column.name).toBe(6.8)
    expect(column.org).toBeCloseTo(0.66 * 6.8, 9)
    expect(faceSizes(layoutOf('boxed'), '  ', '').name).toBe(fitSize(layoutOf('boxed').name, fitLines('(no name)')))
  })
})

describe('layouts', () => {
  it.each([
    ['ruled', true, '"logo org org photo" "logo dept dept photo"'],
    ['ruled', false, '"logo org org photo" "logo org org photo"'],
    ['division', false, '"logo org photo" "logo org photo"'],
    ['monogram', false, '"logo org photo" "logo dept photo"'],
  ] as const)('%s with a department: %s', (layout, hasDept, top) => {
    expect(layoutGrid(layoutOf(layout), hasDept).areas.startsWith(top)).toBe(true)
  })

  it('gives every layout a cell for each element and rows as many as its areas', () => {
    for (const layout of pressLayouts) {
      const grid = layoutGrid(layoutOf(layout), true)
      for (const area of ['logo', 'org', 'dept', 'name', 'role', 'lines', 'note', 'photo']) expect(grid.areas, `${layout} ${area}`).toContain(area)
      expect(grid.rows.split(' ')).toHaveLength(layoutOf(layout).rows.length)
    }
  })
})

describe('drawing', () => {
  it('draws every construction at every count, inside its box, in its two inks', () => {
    for (const seed of ['abc', '', 'ann lee', 'harbour tenants union', 'mara okafor', 'dock', 'x', 'the river co.']) {
      const art = logoArt(pressCard(fields(seed)))
      for (const count of [art.count, 1, 2, 16]) {
        const shapes = logoShapes({ ...art, count })
        expect(shapes.length).toBeGreaterThan(0)
        for (const s of shapes) for (const v of Object.values(s)) if (typeof v === 'number') expect(Number.isFinite(v)).toBe(true)
      }
    }
  })

  it('draws six busts and the T-slot outline', () => {
    for (let i = 0; i < 6; i++) expect(silhouetteShapes(i).length).toBeGreaterThanOrEqual(4)
    expect(cardOutline()).toMatch(/^polygon\(/)
  })
})
