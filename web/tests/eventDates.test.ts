import { describe, expect, it } from 'vitest'
import { contactKindOf, daysBetween, formatDay, nextOccurrence, occurrenceDays, parseDay, relativeDayText } from '../app/lib/eventDates'

const d = (t: string) => parseDay(t)!
const next = (date: string, repeat: string, today: string) => { const r = nextOccurrence({ date, repeat }, d(today)); return r && formatDay(r) }

describe('parseDay and formatDay', () => {
  it.each([
    ['2025-02-28', '2025-02-28'], ['2024-02-29', '2024-02-29'], ['2025-02-29', null], ['2025-02-30', null],
    ['2025-13-01', null], ['2025-1-01', null], ['25-01-01', null], ['2025-01-01T00:00', null], ['0099-03-04', '0099-03-04'],
  ])('%s', (text, expected) => {
    const p = parseDay(text)
    expect(p ? formatDay(p) : null).toBe(expected)
  })
  it('counts days across a daylight-saving change as whole days', () => {
    expect(daysBetween(d('2025-03-29'), d('2025-03-31'))).toBe(2)
    expect(daysBetween(d('2025-10-25'), d('2025-10-27'))).toBe(2)
    expect(daysBetween(d('2025-01-02'), d('2025-01-01'))).toBe(-1)
  })
})

describe('nextOccurrence', () => {
  it.each([
    ['future one-off gives its own day', '2025-05-01', 'none', '2025-04-01', '2025-05-01'],
    ['today gives today', '2025-05-01', 'none', '2025-05-01', '2025-05-01'],
    ['past one-off gives nothing', '2025-05-01', 'none', '2025-05-02', null],
    ['weekly within the next 7 days', '2025-01-06', 'weekly', '2025-03-05', '2025-03-10'],
    ['weekly on the same weekday is today', '2025-01-06', 'weekly', '2025-03-10', '2025-03-10'],
    ['monthly 31st asked 1 February gives 31 March', '2025-01-31', 'monthly', '2025-02-01', '2025-03-31'],
    ['monthly later this month', '2025-01-15', 'monthly', '2025-06-10', '2025-06-15'],
    ['yearly 29 February waits for a leap year', '2024-02-29', 'yearly', '2024-03-01', '2028-02-29'],
    ['yearly this year', '2020-12-25', 'yearly', '2025-06-01', '2025-12-25'],
    ['invalid date', '2025-02-30', 'weekly', '2025-06-01', null],
  ])('%s', (_n, date, repeat, today, expected) => {
    expect(next(date, repeat, today)).toBe(expected)
  })
})

describe('occurrenceDays', () => {
  it.each([
    ['one-off in its month', '2026-03-14', 'none', 2026, 2, [14]],
    ['one-off elsewhere', '2026-03-14', 'none', 2026, 3, []],
    ['weekly from its start', '2026-03-10', 'weekly', 2026, 2, [10, 17, 24, 31]],
    ['weekly whole later month', '2026-03-10', 'weekly', 2026, 3, [7, 14, 21, 28]],
    ['weekly before its start', '2026-03-10', 'weekly', 2026, 1, []],
    ['monthly 31st skips April', '2026-01-31', 'monthly', 2026, 3, []],
    ['monthly 31st in May', '2026-01-31', 'monthly', 2026, 4, [31]],
    ['yearly only in its month', '2024-02-29', 'yearly', 2028, 1, [29]],
    ['yearly 29 February in a common year', '2024-02-29', 'yearly', 2027, 1, []],
    ['yearly other month', '2024-06-01', 'yearly', 2027, 1, []],
    ['invalid', 'soon', 'weekly', 2026, 1, []],
  ])('%s', (_n, date, repeat, year, month, expected) => {
    expect(occurrenceDays({ date, repeat }, year, month)).toEqual(expected)
  })
})

describe('relativeDayText', () => {
  it.each([
    ['2025-01-01', '2025-01-01', 'today'], ['2025-01-01', '2025-01-02', 'tomorrow'], ['2025-01-01', '2025-01-05', 'in 4 days'],
    ['2025-01-31', '2025-02-28', 'in 28 days'], ['2025-01-31', '2025-03-31', 'in 2 months'], ['2025-01-15', '2025-02-15', 'in 1 month'],
    ['2025-01-15', '2026-01-14', 'in 11 months'], ['2025-01-15', '2026-01-15', 'in 1 year'], ['2025-01-15', '2028-03-01', 'in 3 years'],
    ['2025-01-02', '2025-01-01', null],
  ])('%s → %s', (from, to, expected) => {
    expect(relativeDayText(d(from), d(to))).toBe(expected)
  })
  it('answers nothing for an invalid day', () => {
    expect(relativeDayText(null, d('2025-01-01'))).toBeNull()
  })
})

describe('contactKindOf', () => {
  it.each([['phone', 'phone'], ['email', 'email'], ['fax', 'other'], [undefined, 'other']])('%s', (v, k) => {
    expect(contactKindOf(v)).toBe(k)
  })
})
