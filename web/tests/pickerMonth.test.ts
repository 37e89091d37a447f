import { describe, expect, it } from 'vitest'
import { monthGrid, weekendColumns } from '../app/lib/calendar'
import { dayIn, pickerDayClass, pickerMonth } from '../app/lib/records/pickerMonth'

// Where the grid places each drawn day: the 1st at its start column, the others one after another.
function placed(year: number, month: number): [day: number, row: number, col: number][] {
  let row = 0
  let col = -1
  return pickerMonth(year, month).map((d) => {
    const start = d.style ? Number(/^grid-column-start:(\d)$/.exec(d.style)![1]) - 1 : col + 1
    if (start > 6) { row += 1; col = 0 } else col = start
    return [d.day, row, col]
  })
}

describe('pickerMonth', () => {
  it.each([
    [2026, 2, 'starts on a Sunday'], [2027, 1, 'starts on a Monday, four weeks'], [2024, 1, 'leap February'],
    [2026, 11, 'December'], [2025, 5, 'June from a Sunday, six weeks'], [1999, 0, 'January'],
  ])('%d-%d (%s) puts every day in the cell of the month grid, weekends marked', (year, month) => {
    const expected: [number, number, number][] = []
    monthGrid(year, month).forEach((row, r) => row.forEach((day, c) => { if (day !== null) expected.push([day, r, c]) }))
    expect(placed(year, month)).toEqual(expected)
    for (const d of pickerMonth(year, month)) {
      const col = expected[d.day - 1]![2]
      expect(d.cls.split(' ').includes('is-weekend'), `day ${d.day}`).toBe((weekendColumns as readonly number[]).includes(col))
      expect(d.style === undefined, `day ${d.day}`).toBe(d.day !== 1 || col === 0)
    }
  })

  it('is worked out once per month and shared', () => {
    expect(pickerMonth(2026, 4)).toBe(pickerMonth(2026, 4))
    expect(pickerMonth(2026, 4)).not.toBe(pickerMonth(2027, 4))
    expect(Object.isFrozen(pickerMonth(2026, 4)[0])).toBe(true)
  })
})

describe('a day\'s marks', () => {
  const [d1, d2] = pickerMonth(2026, 2) // Sunday the 1st, Monday the 2nd
  it.each([
    [d1!, 0, 0, 'date-picker__day is-weekend'],
    [d1!, 1, 0, 'date-picker__day is-weekend is-today'],
    [d1!, 0, 1, 'date-picker__day is-weekend is-picked'],
    [d1!, 1, 1, 'date-picker__day is-weekend is-today is-picked'],
    [d2!, 1, 2, 'date-picker__day is-picked'],
    [d2!, 2, 1, 'date-picker__day is-today'],
  ])('day %#', (d, today, picked, cls) => expect(pickerDayClass(d, today, picked)).toBe(cls))

  it.each([
    [new Date(2026, 2, 9), 2026, 2, 9], [new Date(2026, 2, 9), 2026, 3, 0], [new Date(2025, 2, 9), 2026, 2, 0], [null, 2026, 2, 0],
  ])('dayIn(%s, %d, %d) is %d', (d, y, m, day) => expect(dayIn(d, y, m)).toBe(day))
})
