// Taps, long presses and double taps, told apart the same way on mouse, pen and touch.

export const TOUCH_SLOP = 10
export const MOUSE_SLOP = 3
export const TAP_MS = 500
export const HOLD_MS = 500
export const DOUBLE_TAP_MS = 350
export const DOUBLE_TAP_PX = 24
export const BAND_MARGIN = 24

export interface PointerLike { pointerId: number; pointerType: string; clientX: number; clientY: number; timeStamp: number; button?: number }

export const isTouchLike = (pointerType: string) => pointerType !== 'mouse'
export const isSecondaryButton = (event: { button: number }) => event.button !== 0
export const travelSlop = (pointerType: string, mouseSlop = MOUSE_SLOP) => (isTouchLike(pointerType) ? TOUCH_SLOP : mouseSlop)

export interface Press { pointerId: number; x: number; y: number; time: number; moved: boolean; [extra: string]: unknown }

type Slop = number | ((pointerType: string) => number)

export class PressTracker {
  protected held: Press | null = null
  private pointerType = 'mouse'
  constructor(private readonly slop: Slop = TOUCH_SLOP) {}

  get press(): Press | null { return this.held }
  get still(): boolean { return this.held !== null && !this.held.moved }

  arm(event: PointerLike, extra: Record<string, unknown> = {}): Press {
    this.pointerType = event.pointerType
    this.held = { ...extra, pointerId: event.pointerId, x: event.clientX, y: event.clientY, time: event.timeStamp, moved: false }
    return this.held
  }

  private beyond(event: PointerLike): boolean {
    const slop = typeof this.slop === 'function' ? this.slop(this.pointerType) : this.slop
    return Math.hypot(event.clientX - this.held!.x, event.clientY - this.held!.y) > slop
  }

  travelled(event: PointerLike): Press | null {
    const p = this.held
    if (!p || p.pointerId !== event.pointerId || p.moved || !this.beyond(event)) return null
    p.moved = true
    return p
  }

  lift(event: PointerLike): Press | null {
    const p = this.held
    if (!p || p.pointerId !== event.pointerId) return null
    if (this.beyond(event)) p.moved = true
    this.held = null
    return p
  }

  tap(event: PointerLike): Press | null {
    const p = this.lift(event)
    return p && !p.moved && event.timeStamp - p.time < TAP_MS ? p : null
  }

  drop(pointerId?: number): void {
    if (pointerId === undefined || this.held?.pointerId === pointerId) this.held = null
  }
}

export interface Timers { set(fn: () => void, ms: number): unknown; clear(handle: unknown): void }
const pageTimers: Timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) }

export class LongPress {
  private readonly tracker: PressTracker
  private timer: unknown = null
  private readonly holdMs: number
  private readonly timers: Timers

  constructor(options: { slop?: Slop; holdMs?: number; timers?: Timers } = {}) {
    this.tracker = new PressTracker(options.slop ?? TOUCH_SLOP)
    this.holdMs = options.holdMs ?? HOLD_MS
    this.timers = options.timers ?? pageTimers
  }

  get armed(): boolean { return this.tracker.press !== null }
  get press(): Press | null { return this.tracker.press }

  arm(event: PointerLike, onHold: (press: Press) => void): void {
    this.cancel()
    const press = this.tracker.arm(event)
    this.timer = this.timers.set(() => { this.timer = null; this.tracker.drop(); onHold(press) }, this.holdMs)
  }

  travelled(event: PointerLike): Press | null {
    const p = this.tracker.travelled(event)
    if (p) { this.cancel(); this.tracker.drop() }
    return p
  }

  lift(event: PointerLike): Press | null { this.cancel(); return this.tracker.lift(event) }
  drop(pointerId?: number): void { this.cancel(); this.tracker.drop(pointerId) }

  private cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer)
    this.timer = null
  }
}

export class DoubleTapDetector {
  private last: { key: string; time: number; x: number; y: number } | null = null
  constructor(private readonly windowMs = DOUBLE_TAP_MS, private readonly distance = DOUBLE_TAP_PX) {}

  register(tap: { key: string; time: number; x: number; y: number }): 1 | 2 {
    const l = this.last
    if (l && l.key === tap.key && tap.time - l.time <= this.windowMs && Math.hypot(tap.x - l.x, tap.y - l.y) <= this.distance) {
      this.last = null
      return 2
    }
    this.last = { ...tap }
    return 1
  }

  reset(): void { this.last = null }
}

const synthetic = new WeakSet<Event>()

export function syntheticDoubleClick(target: EventTarget, point: { x: number; y: number }): void {
  const event = new MouseEvent('dblclick', { bubbles: true, cancelable: true, composed: true, detail: 2, clientX: point.x, clientY: point.y })
  synthetic.add(event)
  target.dispatchEvent(event)
}

export const isSyntheticDoubleClick = (event: Event) => synthetic.has(event)

interface Box { top: number; bottom: number }

export function scrollIntoBand(box: Box, container: Box, margin = BAND_MARGIN): number {
  const top = container.top + margin
  const bottom = container.bottom - margin
  if (box.top >= top && box.bottom <= bottom) return 0
  if (box.bottom - box.top > bottom - top) return box.top - top
  if (box.bottom > bottom) return box.bottom - bottom
  return box.top - top
}
