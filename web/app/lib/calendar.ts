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

// Formatters are costly to make, and every event and date picker on a board wants the same ones.
const formatters = new Map<string, Intl.DateTimeFormat>()
export function dateFormatter(language: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${language}|${JSON.stringify(options)}`
  let f = formatters.get(key)
  if (!f) { f = new Intl.DateTimeFormat(language, options); formatters.set(key, f) }
  return f
}

export interface WeekdayHead { readonly index: number; readonly short: string; readonly long: string }
const heads = new Map<string, readonly WeekdayHead[]>()

/** Monday to Sunday, named from the week of 5 to 11 January 2026. */
export function weekdayHeads(language = pageLanguage()): readonly WeekdayHead[] {
  let h = heads.get(language)
  if (!h) {
    const long = dateFormatter(language, { weekday: 'long' })
    const short = dateFormatter(language, { weekday: 'short' })
    h = Object.freeze(Array.from({ length: 7 }, (_, i) => {
      const day = new Date(2026, 0, 5 + i)
      return Object.freeze({ index: day.getDay(), short: [...short.format(day)].slice(0, 2).join(''), long: long.format(day) })
    }))
    heads.set(language, h)
  }
  return h
}

export const weekendColumns = [5, 6] as const

export function monthName(month: number, language = pageLanguage()): string {
  return dateFormatter(language, { month: 'long' }).format(new Date(2026, month, 1))
}
