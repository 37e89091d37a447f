// Camera framing of board search hits: frame the matches once the query settles, and go back to where the user
// was when the search ends, unless they moved the camera meanwhile.
import { toScreen, type Bounds, type Viewport } from './camera'

export const SEARCH_SETTLE_MS = 140
export const SEARCH_FRAME_MS = 260
export const SEARCH_MARGIN = 32
export const SEARCH_INSETS = 40

export interface Timers { set(fn: () => void, ms: number): unknown; clear(handle: unknown): void }

export interface SearchFramingHost {
  viewport(): Viewport
  size(): { width: number; height: number }
  /** A gesture holds the camera. */
  held(): boolean
  /** Content bounds of the given records (null when none is on the board). */
  bounds(ids: readonly string[]): Bounds | null
  /** Animated fit: insets SEARCH_INSETS, never zooming in beyond maxZoom, over SEARCH_FRAME_MS. */
  fit(b: Bounds, maxZoom: number): void
  /** Animated move back to a viewport over SEARCH_FRAME_MS. */
  restore(v: Viewport): void
  timers: Timers
}

/** True when the bounds lie wholly on screen with `margin` px to spare on every side. */
export function wellInView(b: Bounds, v: Viewport, w: number, h: number, margin = SEARCH_MARGIN): boolean {
  const a = toScreen(v, b.minX, b.minY)
  const z = toScreen(v, b.maxX, b.maxY)
  return a.x >= margin && a.y >= margin && z.x <= w - margin && z.y <= h - margin
}

export class SearchFraming {
  private query = ''
  private matches: readonly string[] = []
  private remembered: Viewport | null = null
  private moved = false
  private timer: unknown = null

  constructor(private readonly host: SearchFramingHost) {}

  /** The search's query and the ids of the records it matches, whenever either changes. */
  update(query: string, matches: readonly string[]): void {
    const was = this.query
    this.query = query
    this.matches = matches
    if (!was && query) { this.remembered = { ...this.host.viewport() }; this.moved = false }
    if (was && !query) {
      this.cancel()
      const back = this.remembered
      this.remembered = null
      if (back && !this.moved) this.host.restore(back)
      return
    }
    if (query) this.wait()
  }

  /** The user moved the camera (pan, wheel, pinch, framing by hand). */
  userMoved(): void { if (this.query) this.moved = true }

  dispose(): void { this.cancel() }

  // Changes during a wait join it; only a held camera at its end waits once more.
  private wait() {
    if (this.timer !== null) return
    this.timer = this.host.timers.set(() => { this.timer = null; this.settle() }, SEARCH_SETTLE_MS)
  }

  private cancel() {
    if (this.timer !== null) this.host.timers.clear(this.timer)
    this.timer = null
  }

  private settle() {
    if (this.host.held()) { this.wait(); return }
    if (!this.query || this.matches.length === 0) return
    const b = this.host.bounds(this.matches)
    if (!b) return
    const v = this.host.viewport()
    const { width, height } = this.host.size()
    if (wellInView(b, v, width, height)) return
    this.host.fit(b, Math.max(1, v.zoom))
  }
}
