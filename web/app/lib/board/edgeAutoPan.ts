// Scrolls the board while a dragged record, grip or marquee is held near the container's edge.
import { edgeFactor, edgePanStep, EDGE_BAND, EDGE_BAND_COARSE } from './camera'
import type { Frames } from './animation'

export interface EdgeAutoPanHost {
  pointer(): { x: number; y: number } | null
  size(): { width: number; height: number }
  coarse(): boolean
  /** Pans by screen px on one axis; answers whether the camera moved. */
  panAxis(axis: 'x' | 'y', px: number): boolean
  grow(axis: 'x' | 'y', direction: -1 | 1): void
  moved(): void
}

export class EdgeAutoPan {
  private handle: number | null = null
  private last: number | null = null
  private dwell = 0

  constructor(private readonly host: EdgeAutoPanHost, private readonly frames: () => Frames | null) {}

  get running() { return this.handle !== null }

  start() {
    if (this.handle !== null) return
    const f = this.frames()
    if (!f) return
    this.last = null
    this.dwell = 0
    this.handle = f.request((t) => this.tick(t))
  }

  stop() {
    if (this.handle !== null) this.frames()?.cancel(this.handle)
    this.handle = null
    this.last = null
    this.dwell = 0
  }

  /** One frame; exposed for tests. */
  step(dt: number) {
    const p = this.host.pointer()
    const { width, height } = this.host.size()
    const band = this.host.coarse() ? EDGE_BAND_COARSE : EDGE_BAND
    const fx = p ? edgeFactor(p.x, width, band) : 0
    const fy = p ? edgeFactor(p.y, height, band) : 0
    if (fx === 0 && fy === 0) { this.dwell = 0; return }
    this.dwell += dt
    let moved = false
    for (const [axis, f] of [['x', fx], ['y', fy]] as const) {
      const px = edgePanStep(f, this.dwell, dt)
      if (px === 0) continue
      if (this.host.panAxis(axis, px)) moved = true
      else this.host.grow(axis, f < 0 ? -1 : 1)
    }
    if (moved) this.host.moved()
  }

  private tick(t: number) {
    const dt = this.last === null ? 0 : Math.min(50, t - this.last)
    this.last = t
    this.step(dt)
    const f = this.frames()
    this.handle = f ? f.request((n) => this.tick(n)) : null
  }
}
