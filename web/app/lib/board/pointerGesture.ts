// A press that goes live past its threshold and then maps the pointer to the board with the current camera.
import { toWorld, type Viewport } from './camera'

export interface GestureHost {
  viewport(): Viewport
  hold(name: string, on: boolean): void
}

export interface GestureHandlers {
  move(board: { x: number; y: number }, delta: { x: number; y: number }): void
  commit(): void
  clear(): void
  onLive?(): void
}

export class PointerGesture {
  pressed = false
  live = false
  private startLocal = { x: 0, y: 0 }
  private startBoard = { x: 0, y: 0 }
  private last = { x: 0, y: 0 }
  private threshold = 0

  constructor(readonly name: string, private readonly host: GestureHost, private readonly handlers: GestureHandlers) {}

  start(x: number, y: number, threshold: number): void {
    this.pressed = true
    this.live = false
    this.startLocal = { x, y }
    this.last = { x, y }
    this.startBoard = toWorld(this.host.viewport(), x, y)
    this.threshold = threshold
    if (threshold <= 0) this.goLive()
  }

  update(x: number, y: number): void {
    if (!this.pressed) return
    this.last = { x, y }
    if (!this.live) {
      if (Math.hypot(x - this.startLocal.x, y - this.startLocal.y) < this.threshold) return
      this.goLive()
    }
    this.apply()
  }

  replay(): void { if (this.live) this.apply() }

  end(): boolean {
    const wasLive = this.live
    if (wasLive) this.handlers.commit()
    this.finish()
    return wasLive
  }

  cancel(): boolean {
    const wasLive = this.live
    this.finish()
    return wasLive
  }

  get startPoint() { return this.startBoard }

  private goLive() {
    this.live = true
    this.host.hold(this.name, true)
    this.handlers.onLive?.()
  }

  private apply() {
    const b = toWorld(this.host.viewport(), this.last.x, this.last.y)
    this.handlers.move(b, { x: b.x - this.startBoard.x, y: b.y - this.startBoard.y })
  }

  private finish() {
    const wasHeld = this.live
    this.pressed = false
    this.live = false
    this.handlers.clear()
    if (wasHeld) this.host.hold(this.name, false)
  }
}
