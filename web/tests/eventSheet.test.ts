import { describe, expect, it } from 'vitest'
import { parseDay } from '../app/lib/eventDates'
import { eventPage, eventPatch, relativeText, settleTime, shownDay, type EventValues } from '../app/lib/records/eventSheet'
import { formatDay } from '../app/lib/eventDates'

const d = (t: string) => parseDay(t)!

describe('the day an event shows and its distance', () => {
  it.each([
    ['monthly on the 31st seen on 2 April', '2025-01-31', 'monthly', '2025-04-02', '2025-05-31', 'in 1 month'],
    ['yearly on 29 February seen on 1 March 2025', '2024-02-29', 'yearly', '2025-03-01', '2028-02-29', 'in 2 years'],
    ['weekly across a year end', '2025-12-01', 'weekly', '2025-12-30', '2026-01-05', 'in 6 days'],
    ['a one-off yesterday has passed', '2025-06-09', 'none', '2025-06-10', '2025-06-09', 'passed'],
    ['45 days ahead', '2025-07-25', 'none', '2025-06-10', '2025-07-25', 'in 1 month'],
    ['today', '2025-06-10', 'none', '2025-06-10', '2025-06-10', 'today'],
  ] as const)('%s', (_n, date, repeat, today, shown, relative) => {
    expect(formatDay(shownDay(date, repeat, d(today))!)).toBe(shown)
    expect(relativeText(date, repeat, d(today))).toBe(relative)
  })
  it('an undated event has no text and a blank page', () => {
    expect(relativeText('', 'none', d('2025-06-10'))).toBe('')
    expect(eventPage(null, '')).toEqual({ month: 'pick a day', year: '', day: '·', weekday: '', time: '' })
    expect(eventPage(d('2026-03-14'), '18:30', 'en-US')).toEqual({ month: 'March', year: '2026', day: '14', weekday: 'Saturday', time: '18:30' })
  })
})

describe('posting an event', () => {
  const base: EventValues = { heading: 'Assembly', eventType: 'meeting', date: '2026-03-14', time: '', repeat: 'none', content: 'Hall' }
  it.each([
    ['nothing changed, only blanks added', { heading: ' Assembly ', content: 'Hall  ' }, {}],
    ['the title trimmed', { heading: '  General assembly ' }, { heading: 'General assembly' }],
    ['date and repeat', { date: '2026-04-01', repeat: 'monthly' }, { date: '2026-04-01', repeat: 'monthly' }],
    ['a cleared time', { time: '' }, {}],
  ] as const)('%s', (_n, change, expected) => {
    expect(eventPatch(base, { ...base, ...change })).toEqual(expected)
  })
})

describe('time fields', () => {
  it.each([
    ['25', '0', '23:00'], ['7', '5', '07:05'], ['', '', '00:00'], ['x', '61', '00:59'], ['12.6', '-4', '13:00'],
  ])('%s : %s', (h, m, value) => {
    expect(settleTime(h, m).value).toBe(value)
  })
})
