// The marks of the wall calendar: every coming event of the office's working case files, by day.
import type { FolderStats } from '../api'
import { eventInks } from '../calendar'
import { occurrenceDays, repeatOf, type EventType } from '../eventDates'

export interface DayMarks { marks: EventType[]; more: number; repeatInk: string | null; summary: string }

const TYPE_LABEL: Record<EventType, string> = { gathering: 'Gathering', workshop: 'Workshop', meeting: 'Meeting', deadline: 'Deadline' }
const REPEAT_LABEL: Record<string, string> = { weekly: 'every week', monthly: 'every month', yearly: 'every year' }

export function monthMarks(stats: Record<string, FolderStats>, year: number, month: number): Map<number, DayMarks> {
  const byDay = new Map<number, FolderStats['events']>()
  for (const s of Object.values(stats)) {
    for (const event of s.events ?? []) {
      for (const day of occurrenceDays(event, year, month)) {
        const list = byDay.get(day) ?? []
        list.push(event)
        byDay.set(day, list)
      }
    }
  }
  const out = new Map<number, DayMarks>()
  for (const [day, events] of byDay) {
    const repeats = (e: FolderStats['events'][number]) => repeatOf(e.repeat) !== 'none'
    const ordered = [...events.filter(repeats), ...events.filter((e) => !repeats(e))]
    const firstRepeat = ordered.find(repeats)
    out.set(day, {
      marks: ordered.slice(0, 3).map((e) => e.eventType),
      more: Math.max(0, ordered.length - 3),
      repeatInk: firstRepeat ? eventInks[firstRepeat.eventType] : null,
      summary: ordered.map((e) => (repeats(e) ? `${TYPE_LABEL[e.eventType]}, ${REPEAT_LABEL[repeatOf(e.repeat)]}` : TYPE_LABEL[e.eventType])).join(' · '),
    })
  }
  return out
}

/** The month shown `offset` months after the one of `now`. */
export function shownMonth(now: number, offset: number): { year: number; month: number } {
  const d = new Date(now)
  const first = new Date(d.getFullYear(), d.getMonth() + offset, 1)
  return { year: first.getFullYear(), month: first.getMonth() }
}
