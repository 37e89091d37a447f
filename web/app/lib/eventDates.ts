// Days are local calendar days written YYYY-MM-DD; times HH:MM.

export type EventType = 'gathering' | 'workshop' | 'meeting' | 'deadline'
export type Repeat = 'none' | 'weekly' | 'monthly' | 'yearly'
export type ContactKind = 'phone' | 'signal' | 'email' | 'address' | 'handle' | 'other'

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/
const TIME = /^([01]\d|2[0-3]):[0-5]\d$/

export function parseDay(text: unknown): Date | null {
  if (typeof text !== 'string') return null
  const m = DAY.exec(text)
  if (!m) return null
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])]
  const date = new Date(y, mo, d)
  date.setFullYear(y) // years below 100 would otherwise land in the 1900s
  if (date.getFullYear() !== y || date.getMonth() !== mo || date.getDate() !== d) return null
  return date
}

export function formatDay(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, '0')
  const m = String(date.getMonth() + 1).padStart(2, '0')
  const d = String(date.getDate()).padStart(2, '0')
  return `${y}-${m}-${d}`
}

export const isDayText = (text: unknown): text is string => parseDay(text) !== null
export const isTimeText = (text: unknown): text is string => typeof text === 'string' && TIME.test(text)

function midnight(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate())
}

export function daysBetween(a: Date, b: Date): number {
  return Math.round((midnight(b).getTime() - midnight(a).getTime()) / 86400000)
}

const validDate = (d: Date | null | undefined): d is Date => d instanceof Date && !Number.isNaN(d.getTime())

function addDays(date: Date, n: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + n)
}

/** The given day of a month, or null when the month is too short for it. */
function dayInMonth(year: number, month: number, day: number): Date | null {
  const d = new Date(year, month, day)
  return d.getMonth() === ((month % 12) + 12) % 12 ? d : null
}

export function nextOccurrence(event: { date: string; repeat?: string }, today: Date): Date | null {
  const start = parseDay(event.date)
  if (!start || !validDate(today)) return null
  const now = midnight(today)
  if (now.getTime() <= start.getTime()) return start
  const repeat = repeatOf(event.repeat)
  if (repeat === 'none') return null
  if (repeat === 'weekly') return addDays(now, (start.getDay() - now.getDay() + 7) % 7)
  if (repeat === 'yearly') {
    for (let i = 0; i <= 7; i++) {
      const d = dayInMonth(now.getFullYear() + i, start.getMonth(), start.getDate())
      if (d && d.getTime() >= now.getTime()) return d
    }
    return null
  }
  for (let i = 0; i <= 11; i++) {
    const first = new Date(now.getFullYear(), now.getMonth() + i, 1)
    const d = dayInMonth(first.getFullYear(), first.getMonth(), start.getDate())
    if (d && d.getTime() >= now.getTime()) return d
  }
  return null
}

export function occurrenceDays(event: { date: string; repeat?: string }, year: number, month: number): number[] {
  const start = parseDay(event.date)
  if (!start) return []
  const last = new Date(year, month + 1, 0).getDate()
  const notBefore = (day: number) => new Date(year, month, day).getTime() >= start.getTime()
  switch (repeatOf(event.repeat)) {
    case 'none':
      return start.getFullYear() === year && start.getMonth() === month ? [start.getDate()] : []
    case 'weekly': {
      const firstWeekday = new Date(year, month, 1).getDay()
      const days: number[] = []
      for (let d = 1 + ((start.getDay() - firstWeekday + 7) % 7); d <= last; d += 7) if (notBefore(d)) days.push(d)
      return days
    }
    case 'monthly':
      return start.getDate() <= last && notBefore(start.getDate()) ? [start.getDate()] : []
    case 'yearly':
      return month === start.getMonth() && start.getDate() <= last && notBefore(start.getDate()) ? [start.getDate()] : []
  }
}

export function relativeDayText(from: Date | null, to: Date | null): string | null {
  if (!validDate(from) || !validDate(to)) return null
  const days = daysBetween(from, to)
  if (days < 0) return null
  if (days === 0) return 'today'
  if (days === 1) return 'tomorrow'
  let months = 12 * (to.getFullYear() - from.getFullYear()) + (to.getMonth() - from.getMonth())
  const onward = new Date(from.getFullYear(), from.getMonth() + months, from.getDate())
  if (midnight(onward).getTime() > midnight(to).getTime()) months -= 1
  if (months < 1) return `in ${days} days`
  if (months < 12) return `in ${months} month${months === 1 ? '' : 's'}`
  const years = Math.floor(months / 12)
  return `in ${years} year${years === 1 ? '' : 's'}`
}

export function eventTypeOf(value: unknown): EventType {
  if (value === 'gathering' || value === 'workshop' || value === 'meeting' || value === 'deadline') return value
  if (value === 'work') return 'workshop'
  if (value === 'open') return 'deadline'
  return 'gathering'
}

export function repeatOf(value: unknown): Repeat {
  return value === 'weekly' || value === 'monthly' || value === 'yearly' ? value : 'none'
}

export function contactKindOf(value: unknown): ContactKind {
  return value === 'phone' || value === 'signal' || value === 'email' || value === 'address' || value === 'handle'
    ? value : 'other'
}
