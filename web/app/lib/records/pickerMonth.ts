import { monthGrid, weekendColumns } from '../calendar'

// A date picker's month as the days it draws, worked out once per month for every picker on the board: the
// blanks before the 1st are its start column instead of elements, the blanks after the last day are not drawn.

export interface PickerDay {
  readonly day: number
  /** The day's class without today's and the picked day's marks. */
  readonly cls: string
  /** Where the 1st starts in its row (CSS grid column); nothing for the other days. */
  readonly style: string | undefined
}

const DAY = 'date-picker__day'
const WEEKEND = `${DAY} is-weekend`
const months = new Map<number, readonly PickerDay[]>()

export function pickerMonth(year: number, month: number): readonly PickerDay[] {
  const key = year * 12 + month
  let days = months.get(key)
  if (!days) {
    const list: PickerDay[] = []
    monthGrid(year, month).forEach((row) => row.forEach((day, c) => {
      if (day === null) return
      const weekend = (weekendColumns as readonly number[]).includes(c)
      list.push(Object.freeze({ day, cls: weekend ? WEEKEND : DAY, style: day === 1 && c > 0 ? `grid-column-start:${c + 1}` : undefined }))
    }))
    days = Object.freeze(list)
    months.set(key, days)
  }
  return days
}

/** The day's full class: its own and the marks of today and of the picked day. */
export function pickerDayClass(d: PickerDay, today: number, picked: number): string {
  return d.day === today ? (d.day === picked ? `${d.cls} is-today is-picked` : `${d.cls} is-today`) : d.day === picked ? `${d.cls} is-picked` : d.cls
}

/** A date's day number when it lies in the given month, else 0 (no day is marked). */
export function dayIn(d: Date | null, year: number, month: number): number {
  return d && d.getFullYear() === year && d.getMonth() === month ? d.getDate() : 0
}
