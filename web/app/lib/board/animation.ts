// The one camera animation slot: a running animation of a higher rank refuses a newer request.
export type CameraOwner = 'reconcile' | 'frame' | 'coast' | 'follow'
const RANK: Record<CameraOwner, number> = { reconcile: 0, frame: 1, coast: 1, follow: 1 }

export interface Frames { request(cb: (time: number) => void): number; cancel(handle: number): void }

export function pageFrames(): Frames | null {
  if (typeof window === 'undefined' || typeof window.requestAnimationFrame !== 'function') return null
  return { request: (cb) => window.requestAnimationFrame(cb), cancel: (h) => window.cancelAnimationFrame(h) }
}

/** step(t, dtMs) answers false to end early. */
export type Step = (t: number, dtMs: number) => boolean | void

export class AnimationSlot {
  owner: CameraOwner | null = null
  private handle: number | null = null
  private token = 0

  constructor(private readonly frames: () => Frames | null, private readonly reduced: () => boolean, private readonly onOwner: (o: CameraOwner | null) => void = () => {}) {}

  run(owner: CameraOwner, durationMs: number, step: Step, onDone?: () => void): boolean {
    if (this.owner && RANK[this.owner] > RANK[owner]) return false
    this.stop()
    const frames = this.frames()
    if (!frames || durationMs <= 0 || this.reduced()) {
      step(1, 0)
      onDone?.()
      return true
    }
    const token = ++this.token
    this.setOwner(owner)
    let start: number | null = null
    let last = 0
    const tick = (time: number) => {
      if (token !== this.token) return
      if (start === null) { start = time; last = time }
      const t = Math.min(1, (time - start) / durationMs)
      const dt = time - last
      last = time
      const going = step(t, dt)
      if (t >= 1 || going === false) {
        this.handle = null
        this.setOwner(null)
        onDone?.()
        return
      }
      this.handle = frames.request(tick)
    }
    this.handle = frames.request(tick)
    return true
  }

  stop(): void {
    this.token++
    if (this.handle !== null) this.frames()?.cancel(this.handle)
    this.handle = null
    this.setOwner(null)
  }

  private setOwner(o: CameraOwner | null) {
    if (this.owner === o) return
    this.owner = o
    this.onOwner(o)
  }
}
