import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DoubleTapDetector, LongPress, PressTracker, scrollIntoBand, travelSlop, type PointerLike } from '../app/lib/gestures'

const ev = (x: number, y: number, t: number, pointerType = 'touch', pointerId = 1): PointerLike =>
  ({ pointerId, pointerType, clientX: x, clientY: y, timeStamp: t })

describe('PressTracker', () => {
  it.each([
    ['touch travels 9 px, lifts at 400 ms: tap', 'touch', 9, 400, true],
    ['touch travels 11 px: no tap', 'touch', 11, 400, false],
    ['mouse travels 4 px with the default slop: no tap', 'mouse', 4, 100, false],
    ['mouse travels 3 px: tap', 'mouse', 3, 100, true],
    ['pen counts as touch: 9 px is a tap', 'pen', 9, 100, true],
    ['lifted after 500 ms unmoved: no tap', 'touch', 0, 500, false],
    ['lifted at 499 ms: tap', 'touch', 0, 499, true],
  ])('%s', (_n, type, dx, dt, isTap) => {
    const t = new PressTracker((p) => travelSlop(p))
    t.arm(ev(100, 100, 1000, type))
    expect(t.tap(ev(100 + dx, 100, 1000 + dt, type)) !== null).toBe(isTap)
    expect(t.press).toBeNull()
  })

  it('answers travelled once per press, for the held pointer only', () => {
    const t = new PressTracker(10)
    t.arm(ev(0, 0, 0), { target: 'note' })
    expect(t.travelled(ev(5, 5, 1))).toBeNull()
    expect(t.travelled(ev(20, 0, 2, 'touch', 2))).toBeNull()
    expect(t.travelled(ev(20, 0, 3))).toMatchObject({ moved: true, target: 'note' })
    expect(t.travelled(ev(40, 0, 4))).toBeNull()
    expect(t.still).toBe(false)
  })

  it('drops only the given pointer', () => {
    const t = new PressTracker()
    t.arm(ev(0, 0, 0, 'touch', 7))
    t.drop(8)
    expect(t.press).not.toBeNull()
    t.drop(7)
    expect(t.press).toBeNull()
  })

  it('marks a lift beyond the slop as moved', () => {
    const t = new PressTracker(10)
    t.arm(ev(0, 0, 0))
    expect(t.lift(ev(0, 30, 10))?.moved).toBe(true)
  })
})

describe('LongPress', () => {
  beforeEach(() => { vi.useFakeTimers() })
  afterEach(() => { vi.useRealTimers() })

  it('fires after 500 ms when the pointer stayed within 10 px', () => {
    const lp = new LongPress()
    const fired = vi.fn()
    lp.arm(ev(0, 0, 0), fired)
    expect(lp.travelled(ev(6, 6, 100))).toBeNull()
    vi.advanceTimersByTime(499)
    expect(fired).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(fired).toHaveBeenCalledTimes(1)
    expect(lp.armed).toBe(false)
  })

  it.each([
    ['a move beyond 10 px', (lp: LongPress) => lp.travelled(ev(11, 0, 100))],
    ['lifting', (lp: LongPress) => lp.lift(ev(0, 0, 100))],
    ['dropping', (lp: LongPress) => lp.drop()],
  ])('%s before then cancels it', (_n, act) => {
    const lp = new LongPress()
    const fired = vi.fn()
    lp.arm(ev(0, 0, 0), fired)
    act(lp)
    vi.advanceTimersByTime(1000)
    expect(fired).not.toHaveBeenCalled()
    expect(lp.armed).toBe(false)
  })

  it('re-arming restarts the hold', () => {
    const lp = new LongPress({ holdMs: 300 })
    const fired = vi.fn()
    lp.arm(ev(0, 0, 0), fired)
    vi.advanceTimersByTime(200)
    lp.arm(ev(0, 0, 200), fired)
    vi.advanceTimersByTime(200)
    expect(fired).not.toHaveBeenCalled()
    vi.advanceTimersByTime(100)
    expect(fired).toHaveBeenCalledTimes(1)
  })
})

describe('DoubleTapDetector', () => {
  it('pairs two close taps on the same key and starts over after', () => {
    const d = new DoubleTapDetector()
    expect(d.register({ key: 'a', time: 0, x: 0, y: 0 })).toBe(1)
    expect(d.register({ key: 'a', time: 300, x: 20, y: 0 })).toBe(2)
    expect(d.register({ key: 'a', time: 350, x: 20, y: 0 })).toBe(1)
  })
  it.each([
    ['400 ms apart', { key: 'a', time: 400, x: 0, y: 0 }],
    ['30 px apart', { key: 'a', time: 100, x: 30, y: 0 }],
    ['another key', { key: 'b', time: 100, x: 0, y: 0 }],
  ])('does not pair taps %s', (_n, second) => {
    const d = new DoubleTapDetector()
    d.register({ key: 'a', time: 0, x: 0, y: 0 })
    expect(d.register(second)).toBe(1)
  })
})

describe('scrollIntoBand', () => {
  const container = { top: 0, bottom: 500 }
  it.each([
    ['inside the band', { top: 100, bottom: 200 }, 0],
    ['below', { top: 450, bottom: 520 }, 520 - 476],
    ['above', { top: -50, bottom: 10 }, -50 - 24],
    ['taller than the band', { top: 300, bottom: 900 }, 300 - 24],
  ])('%s', (_n, box, expected) => {
    expect(scrollIntoBand(box, container)).toBe(expected)
  })
})
