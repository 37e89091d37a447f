import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { monthGrid, weekdayHeads, weekendColumns } from '../app/lib/calendar'
import { nextTickDelay, useWallClock } from '../app/stores/wallClock'

describe('monthGrid', () => {
  it('March 2026 starts on a Sunday: six blanks, the 31st in the sixth row', () => {
    const g = monthGrid(2026, 2)
    expect(g).toHaveLength(6)
    expect(g[0]).toEqual([null, null, null, null, null, null, 1])
    expect(g[5]).toEqual([30, 31, null, null, null, null, null])
  })
  it('February 2027 starts on a Monday: four full rows and two empty ones', () => {
    const g = monthGrid(2027, 1)
    expect(g[0]![0]).toBe(1)
    expect(g[3]![6]).toBe(28)
    expect(g[4]!.every((c) => c === null) && g[5]!.every((c) => c === null)).toBe(true)
  })
  it('weeks can start on Sunday', () => {
    expect(monthGrid(2026, 2, 0)[0]![0]).toBe(1)
  })
  it.each([[2024, 1, 29], [2025, 1, 28], [2026, 11, 31]])('%d-%d has %d days in 42 cells', (y, m, days) => {
    const cells = monthGrid(y, m).flat()
    expect(cells).toHaveLength(42)
    expect(Math.max(...cells.filter((c): c is number => c !== null))).toBe(days)
  })
})

describe('weekday heads', () => {
  it('runs Monday to Sunday with short and long names', () => {
    const heads = weekdayHeads('en-US')
    expect(heads.map((h) => h.index)).toEqual([1, 2, 3, 4, 5, 6, 0])
    expect(heads[0]).toEqual({ index: 1, short: 'Mo', long: 'Monday' })
    expect(weekendColumns.map((c) => heads[c]!.long)).toEqual(['Saturday', 'Sunday'])
  })
})

describe('wallClock', () => {
  beforeEach(() => { setActivePinia(createPinia()); vi.useFakeTimers() })
  afterEach(() => { vi.useRealTimers() })

  it('ticks 20 ms past each whole minute', () => {
    const start = new Date(2026, 0, 5, 12, 0, 59, 990).getTime()
    expect(nextTickDelay(start)).toBe(30)
    vi.setSystemTime(start)
    const clock = useWallClock()
    clock.ensureTicking()
    expect(new Date(clock.now).getMinutes()).toBe(0)
    vi.advanceTimersByTime(29)
    expect(clock.now).toBe(start)
    vi.advanceTimersByTime(1)
    expect(clock.now).toBe(new Date(2026, 0, 5, 12, 1, 0, 20).getTime())
    vi.advanceTimersByTime(60000)
    expect(clock.now).toBe(new Date(2026, 0, 5, 12, 2, 0, 20).getTime())
  })

  it('starts only once', () => {
    vi.setSystemTime(0)
    const clock = useWallClock()
    clock.ensureTicking()
    clock.ensureTicking()
    expect(vi.getTimerCount()).toBe(1)
  })
})
