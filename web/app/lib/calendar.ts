import type { EventType } from './eventDates'

export const eventInks: Record<EventType, string> = {
  gathering: '#4b7652', workshop: '#3d5b82', meeting: '#4a4358', deadline: '#8a5a1e',
}

/** Six weeks of seven cells: a day number or null. */
export function monthGrid(year: number, month: number, firstWeekday = 1): (number | null)[][] {
  const blanks = (new Date(year, month, 1).getDay() - firstWeekday + 7) % 7
  const last = new Date(year, month + 1, 0).getDate()
  const cells: (number | null)[] = Array(blanks).fill(null)
  for (let d = 1; d <= last; d++) cells.push(d)
  while (cells.length < 42) cells.push(null)
  return Array.from({ length: 6 }, (_, r) => cells.slice(r * 7, r * 7 + 7))
}

export function pageLanguage(): string {
  return globalThis.navigator?.language || 'en-US'
}

/** Monday to Sunday, named from the week of 5 to 11 January 2026. */
export function weekdayHeads(language = pageLanguage()) {
  const long = new Intl.DateTimeFormat(language, { weekday: 'long' })
  const short = new Intl.DateTimeFormat(language, { weekday: 'short' })
  return Array.from({ length: 7 }, (_, i) => {
    const day = new Date(2026, 0, 5 + i)
    return { index: day.getDay(), short: [...short.format(day)].slice(0, 2).join(''), long: long.format(day) }
  })
}

export const weekendColumns = [5, 6] as const

export function monthName(month: number, language = pageLanguage()): string {
  return new Intl.DateTimeFormat(language, { month: 'long' }).format(new Date(2026, month, 1))
}
