// An event notice: what its printed page shows, the distance to its next day, and what a posted form writes.
import { formatDay, nextOccurrence, parseDay, relativeDayText, type EventType, type Repeat } from '../eventDates'
import { dateFormatter, pageLanguage } from '../calendar'

export interface EventValues { heading: string; eventType: EventType; date: string; time: string; repeat: Repeat; content: string }
export const EVENT_KEYS = ['heading', 'eventType', 'date', 'time', 'repeat', 'content'] as const
export const TITLE_MAX = 60

export const eventValues = (r: Record<string, unknown>): EventValues => ({
  heading: String(r.heading ?? ''), eventType: (r.eventType as EventType) ?? 'gathering', date: String(r.date ?? ''),
  time: String(r.time ?? ''), repeat: (r.repeat as Repeat) ?? 'none', content: String(r.content ?? ''),
})

export interface EventPage { month: string; year: string; day: string; weekday: string; time: string }

/** The page for a day: "pick a day" and a dot when there is none. */
export function eventPage(day: Date | null, time: string, language = pageLanguage()): EventPage {
  if (!day) return { month: 'pick a day', year: '', day: '·', weekday: '', time }
  return {
    month: dateFormatter(language, { month: 'long' }).format(day),
    year: String(day.getFullYear()),
    day: String(day.getDate()),
    weekday: dateFormatter(language, { weekday: 'long' }).format(day),
    time,
  }
}

/** The day a posted event shows: its next occurrence from today, else its own day. */
export function shownDay(date: string, repeat: Repeat, today: Date): Date | null {
  return nextOccurrence({ date, repeat }, today) ?? parseDay(date)
}

/** "passed" once a dated event has no day ahead, else the distance to the next one. */
export function relativeText(date: string, repeat: Repeat, today: Date): string {
  if (!parseDay(date)) return ''
  const next = nextOccurrence({ date, repeat }, today)
  return next ? relativeDayText(today, next) ?? '' : 'passed'
}

export const todayText = (now: number) => formatDay(new Date(now))

/** The keys whose form value differs from the base copy; title and description are trimmed first. */
export function eventPatch(base: EventValues, form: EventValues): Partial<EventValues> {
  const out: Partial<EventValues> = {}
  for (const key of EVENT_KEYS) {
    const value = key === 'heading' || key === 'content' ? form[key].trim() : form[key]
    if (value !== base[key]) (out as Record<string, string>)[key] = value
  }
  return out
}

/** What leaving the hour or minute field writes back: whole numbers held to the clock, two digits each. */
export function settleTime(hour: string, minute: string): { hour: string; minute: string; value: string } {
  const read = (text: string, max: number) => {
    const n = Math.round(Number(text.trim() === '' ? NaN : text))
    return String(Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : 0).padStart(2, '0')
  }
  const h = read(hour, 23)
  const m = read(minute, 59)
  return { hour: h, minute: m, value: `${h}:${m}` }
}
