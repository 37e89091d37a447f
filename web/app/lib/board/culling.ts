// Which records the board draws. The drawn area is the view with a margin around it and holds still while the view
// moves inside it, so small moves mount and unmount nothing; records entering it mount a slice per frame, nearest
// to the view's centre first, so a far zoom-out never stalls one frame with hundreds of mounts.
import { toWorld, type Bounds, type Viewport } from './camera'

/** Screen px drawn beyond the view on every side. */
export const CULL_MARGIN = 260
/** How close (screen px) the view may come to the drawn area's edge before the area moves with it. */
export const CULL_SLACK = 80
/** Zooming in by more than this factor since the area was taken takes a smaller one. */
export const CULL_ZOOM_STEP = 2
/** Records mounted per display frame. */
export const MOUNT_SLICE = 24

const around = (v: Viewport, w: number, h: number, px: number): Bounds => {
  const a = toWorld(v, 0, 0)
  const b = toWorld(v, w, h)
  const m = px / v.zoom
  return { minX: a.x - m, minY: a.y - m, maxX: b.x + m, maxY: b.y + m }
}
const contains = (outer: Bounds, inner: Bounds) =>
  inner.minX >= outer.minX && inner.minY >= outer.minY && inner.maxX <= outer.maxX && inner.maxY <= outer.maxY

export class CullWindow {
  private held: Bounds | null = null
  private heldZoom = 1

  /** The drawn area for a view: the one held while the view (plus the slack) stays inside it. */
  area(v: Viewport, w: number, h: number): Bounds {
    if (this.held && v.zoom < this.heldZoom * CULL_ZOOM_STEP && contains(this.held, around(v, w, h, CULL_SLACK))) return this.held
    this.held = around(v, w, h, CULL_MARGIN)
    this.heldZoom = v.zoom
    return this.held
  }

  reset(): void { this.held = null }
}

export interface Candidate { id: string; distance: number; now: boolean }

/** Admits the records that want drawing, a slice at a time; `now` ones (selected, focused) always. */
export class MountQueue {
  private mounted = new Set<string>()

  /** Drawn already: its distance does not matter. */
  has(id: string): boolean { return this.mounted.has(id) }

  /** The ids to draw, and whether more wait for the next frame. */
  admit(wanted: readonly Candidate[], slice = MOUNT_SLICE): { ids: Set<string>; pending: boolean } {
    const next = new Set<string>()
    const waiting: Candidate[] = []
    for (const c of wanted) {
      if (c.now || this.mounted.has(c.id)) next.add(c.id)
      else waiting.push(c)
    }
    waiting.sort((a, b) => a.distance - b.distance)
    for (const c of waiting.slice(0, slice)) next.add(c.id)
    this.mounted = next
    return { ids: next, pending: waiting.length > slice }
  }

  reset(): void { this.mounted = new Set() }
}
