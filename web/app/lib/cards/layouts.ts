// The eight layouts of the press: where each element of a card sits and how large the name and organization
// are set. Sizes are percent of the card's width; the card face turns them into container units.
import { fitLines, fitSize, type FitRule, type PressLayout } from './press'

export interface LayoutSpec {
  layout: PressLayout
  /** Grid rows, top to bottom; "." is an empty cell. */
  rows: readonly string[]
  /** Rows that take the height left over. */
  grows: readonly number[]
  columns: string
  mark: number
  name: FitRule
  org: FitRule
}

const NAME: FitRule = { measure: 86, advance: 0.7, max: 7.4, knee: 5.6, min: 3.8 }
const ORG: FitRule = { measure: 56, advance: 0.68, max: 4.6, knee: 3.6, min: 2.8 }
const fit = (over: Partial<FitRule>, base: FitRule) => ({ ...base, ...over })
const cols = (...c: string[]) => c.join(' ')
const fitUpTo = (v: number) => `fit-content(${v}cqw)`

const SPECS: Record<PressLayout, Omit<LayoutSpec, 'layout'>> = {
  boxed: {
    rows: ['org org org', 'dept dept dept', 'lines lines lines', 'gap gap gap', 'logo . photo', 'logo name photo', 'logo role photo', 'logo note photo', 'logo . photo'],
    grows: [4, 8], columns: cols('14cqw', '1fr', '12.5cqw'), mark: 13,
    name: fit({ measure: 54, max: 6.6, knee: 5 }, NAME), org: fit({ measure: 88, max: 4.2 }, ORG),
  },
  monogram: {
    rows: ['logo org photo', 'logo dept photo', 'logo lines photo', '. note note', 'name name name', 'role role role'],
    grows: [3], columns: cols('16cqw', '1fr', '12.5cqw'), mark: 15,
    name: fit({ measure: 88, max: 7.6 }, NAME), org: fit({ measure: 55, max: 5 }, ORG),
  },
  ruled: {
    rows: ['logo org org photo', 'logo dept dept photo', 'name name name name', 'role role note note', 'lines lines lines lines'],
    grows: [4], columns: cols('11cqw', '1fr', fitUpTo(26), '12.5cqw'), mark: 10,
    name: fit({ measure: 88, advance: 0.65, max: 7 }, NAME), org: fit({ measure: 60 }, ORG),
  },
  centred: {
    rows: ['logo org org photo', '. note note note', 'name name name name', 'role role lines lines', 'dept dept lines lines'],
    grows: [2], columns: cols('9cqw', '1fr', fitUpTo(44), '12.5cqw'), mark: 8,
    name: fit({ measure: 84, advance: 0.56, max: 8.4, knee: 6 }, NAME), org: fit({ measure: 60, advance: 0.56 }, ORG),
  },
  wordmark: {
    rows: ['logo org org photo', 'dept dept dept photo', '. note note note', 'name name lines lines', 'role role lines lines'],
    grows: [2], columns: cols('15cqw', '1fr', fitUpTo(28), '12.5cqw'), mark: 14,
    name: fit({ measure: 45, advance: 0.65, max: 6.8, knee: 5.2 }, NAME), org: fit({ measure: 58, advance: 0.74, max: 5 }, ORG),
  },
  embossed: {
    rows: ['name name name photo', 'role role role photo', 'org org note note', 'logo lines lines lines', 'logo dept dept dept'],
    grows: [2], columns: cols('13cqw', '1fr', fitUpTo(26), '12.5cqw'), mark: 12,
    name: fit({ measure: 70, advance: 0.65, max: 7.2 }, NAME), org: fit({ measure: 70, advance: 0.56 }, ORG),
  },
  column: {
    rows: ['dept dept dept', 'logo . photo', 'logo name photo', 'org role photo', 'org note note', 'lines lines lines'],
    grows: [1, 4], columns: cols('24cqw', '1fr', '12.5cqw'), mark: 12,
    name: fit({ measure: 48, max: 6.8 }, NAME), org: fit({ measure: 24, knee: 3.2, min: 2.6 }, ORG),
  },
  division: {
    rows: ['logo org photo', 'logo dept photo', '. note note', 'name name name', 'role role role', 'lines lines lines'],
    grows: [2], columns: cols('16cqw', '1fr', '12.5cqw'), mark: 15,
    name: fit({ measure: 88, advance: 0.74, max: 7 }, NAME), org: fit({ measure: 55, advance: 0.56, max: 5 }, ORG),
  },
}

export const layoutOf = (layout: PressLayout): LayoutSpec => ({ layout, ...SPECS[layout] })

/** The grid of a layout for one card; in two layouts a card with no department lets its organization take both top rows. */
export function layoutGrid(spec: LayoutSpec, hasDept: boolean): { areas: string; rows: string; columns: string } {
  let rows = [...spec.rows]
  if (!hasDept && (spec.layout === 'ruled' || spec.layout === 'division')) rows = rows.map((r, i) => (i === 1 ? r.replace(/dept/g, 'org') : r))
  const heights = rows.map((_r, i) => (spec.grows.includes(i) ? '1fr' : spec.layout === 'boxed' && i === 3 ? '2.4cqw' : 'auto'))
  return { areas: rows.map((r) => `"${r}"`).join(' '), rows: heights.join(' '), columns: spec.columns }
}

export const NO_NAME = '(no name)'

/** Name and organization sizes; the organization never outgrows two thirds of the name. */
export function faceSizes(spec: LayoutSpec, name: string, org: string): { name: number; org: number } {
  const nameSize = fitSize(spec.name, fitLines(name.trim() === '' ? NO_NAME : name))
  return { name: nameSize, org: Math.min(fitSize(spec.org, fitLines(org)), 0.66 * nameSize) }
}
