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
/** Records mounted per display frame, at most. */
export const MOUNT_SLICE = 24
/** The least slice a slow device is brought down to. */
export const MOUNT_SLICE_MIN = 4
/** A frame of mounting that took longer than this (ms, three display frames) and mounted nothing halves the next slice. */
export const MOUNT_LONG_FRAME_MS = 50
/** What a frame of mounting aims at (ms, two display frames) when what every mounting frame costs anyway leaves room. */
export const MOUNT_FRAME_MS = 33
/** How many of the last mounting frames the pace's fit is taken over: an odd one is forgotten soon. */
const FIT_FRAMES = 6
/** The least a mount is taken to cost (ms), so a fit lost in the noise never asks for an unbounded slice. */
const MOUNT_MS_MIN = 0.25

/**
 * The mounting slice paced by the device's measured frames. A frame that mounts pays once for the page's new layers,
 * whatever it mounts (`fixed`), and then per record (`each`); both are fitted (least squares over the last few
 * frames) to how long the frames that mounted took. The slice is what fits the frame's aim beside the fixed part, or,
 * when that alone is over the aim, as much mounting again (three display frames at most): halving the slice of a
 * frame long by its fixed part only makes the fill take more such frames. A frame that mounted nothing halves the slice if it ran long (the device is
 * busy) and grows it by two if not.
 * The slice is a frame's: whatever asks for records within one frame (a record that grows when it mounts, a store
 * publish) shares what is `left` of it, so mounts never chain within a frame.
 */
export class MountPace {
  slice = MOUNT_SLICE
  left = MOUNT_SLICE
  private spent = 0
  private last: number | null = null
  /** The last mounting frames: what each mounted (in shares of a full mount) and how long it took (ms). */
  private fits: { n: number; ms: number }[] = []
  /** The last fit that could be taken: a frame's fixed part and each mount's (ms). */
  private fit: { fixed: number; each: number } | null = null

  /** One display frame of mounting began at time t (ms). */
  frame(t: number): number {
    if (this.last !== null) this.slice = this.spent >= 1 ? this.fitted(this.spent, t - this.last) : t - this.last > MOUNT_LONG_FRAME_MS ? Math.max(MOUNT_SLICE_MIN, this.slice >> 1) : Math.min(MOUNT_SLICE, this.slice + 2)
    this.last = t
    this.left = this.slice
    this.spent = 0
    return this.slice
  }

  /** The slice after a frame that mounted `n` (in shares of a full mount) and took `ms`. */
  private fitted(n: number, ms: number): number {
    this.fits.push({ n, ms })
    if (this.fits.length > FIT_FRAMES) this.fits.shift()
    const k = this.fits.length
    let mn = 0, md = 0
    for (const f of this.fits) { mn += f.n / k; md += f.ms / k }
    let spread = 0, cov = 0
    for (const f of this.fits) { spread += (f.n - mn) ** 2 / k; cov += (f.n - mn) * (f.ms - md) / k }
    if (spread >= 1) {
      const each = Math.max(MOUNT_MS_MIN, cov / spread)
      this.fit = { each, fixed: Math.min(md, Math.max(0, md - each * mn)) }
    } else if (!this.fit || Math.abs(this.fit.fixed + this.fit.each * n - ms) > Math.max(MOUNT_FRAME_MS / 2, ms / 4)) {
      // Frames that mounted about the same cannot tell the fixed part from the records', and the last fit does not
      // tell this frame: the next one tries another slice (half a full one that ran over the aim, else a step more).
      return this.slice >= MOUNT_SLICE ? (ms > MOUNT_FRAME_MS ? MOUNT_SLICE >> 1 : MOUNT_SLICE) : Math.min(MOUNT_SLICE, this.slice + MOUNT_SLICE_MIN)
    }
    const { each, fixed } = this.fit
    const room = Math.max(MOUNT_FRAME_MS - fixed, Math.min(fixed, MOUNT_LONG_FRAME_MS))
    // At most four more, and at least three quarters of it: one frame's swing (a fit lost in a slow device's noise
    // reads mounts as free) moves it little.
    return Math.round(Math.min(MOUNT_SLICE, this.slice + MOUNT_SLICE_MIN, Math.max(MOUNT_SLICE_MIN, this.slice * 0.75, room / each)))
  }

  /**
   * The most a new batch may take at once this frame: what is left of a full slice. Every frame that mounts
   * re-layerises the page whatever it mounts, so a batch that fits one full slice (a pan's band) is not spread over
   * frames that each pay for it; the pace spreads bigger fills to their end. Nothing once this frame's slice is spent.
   */
  get tail(): number { return this.left > 0 ? Math.max(this.left, MOUNT_SLICE - this.spent) : 0 }

  /** Mounts admitted this frame, in shares of a full mount. */
  spend(cost: number): void { this.left = Math.max(0, this.left - cost); this.spent += cost }

  /** Nothing waits to mount: the next frame of mounting does not measure the pause. */
  rest(): void { this.last = null }
}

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

/** How a record is drawn: its whole face, or far out its paper alone (no text, pins or shadow). */
export type Face = 'full' | 'far'

/** Below this zoom a record's text is two or three screen px high; far faces take over. */
export const FAR_ZOOM = 0.15
/** Back to full faces only a little above it, so a zoom resting at the edge does not flip the board back and forth. */
export const NEAR_ZOOM = 0.165
/** Far faces cost this share of a full one out of a frame's mounting slice. */
export const FAR_COST = 1 / 8

/** The face records take at this zoom, given the one they had; `farZoom` is where their kind turns far. */
export function faceAt(zoom: number, was: Face, farZoom = FAR_ZOOM): Face {
  return zoom < (was === 'far' ? farZoom * (NEAR_ZOOM / FAR_ZOOM) : farZoom) ? 'far' : 'full'
}

/** `cost`: its share of a full mount out of the slice when not the face's usual one (FAR_COST for far faces, else 1). */
export interface Candidate { id: string; distance: number; now: boolean; face?: Face; cost?: number }

/**
 * Admits the records that want drawing, a slice at a time; `now` ones (selected, focused) always. A record already
 * drawn in another face keeps it until the slice reaches it, so crossing the far zoom never redraws the board at once.
 */
export class MountQueue {
  private mounted = new Map<string, Face>()
  /** The last pass left records waiting: those joining them are part of a paced fill, not a new batch. */
  private trailing = false

  /** Drawn already in the face it wants: its distance does not matter. */
  has(id: string, face: Face = 'full'): boolean { return this.mounted.get(id) === face }

  /**
   * The face each drawn record has, whether more wait for the next frame, and how much it took: `slice` of them, or
   * all of a new batch (none waited before) that costs no more than `tail` (see MountPace.tail).
   */
  admit(wanted: readonly Candidate[], slice = MOUNT_SLICE, tail = slice): { ids: Map<string, Face>; pending: boolean; spent: number } {
    const next = new Map<string, Face>()
    const waiting: Candidate[] = []
    for (const c of wanted) {
      const face = c.face ?? 'full'
      if (c.now || this.mounted.get(c.id) === face) next.set(c.id, face)
      else waiting.push(c)
    }
    waiting.sort((a, b) => a.distance - b.distance)
    const cost = (c: Candidate) => c.cost ?? ((c.face ?? 'full') === 'far' ? FAR_COST : 1)
    let total = 0
    if (!this.trailing) for (const c of waiting) if ((total += cost(c)) > tail) break
    const given = !this.trailing && total <= tail ? Math.max(slice, total) : slice
    let budget = given
    let i = 0
    for (; i < waiting.length && budget > 0; i++) {
      const c = waiting[i]!
      const face = c.face ?? 'full'
      next.set(c.id, face)
      budget -= cost(c)
    }
    // The rest keep the face they are drawn in, if any.
    for (let j = i; j < waiting.length; j++) {
      const old = this.mounted.get(waiting[j]!.id)
      if (old) next.set(waiting[j]!.id, old)
    }
    this.mounted = next
    // A pass with the frame's slice spent admits nothing and says nothing of what waits.
    if (given > 0) this.trailing = i < waiting.length
    return { ids: next, pending: i < waiting.length, spent: given - budget }
  }

  reset(): void { this.mounted = new Map(); this.trailing = false }
}

/**
 * Takes moved records into the last pass's list of wanted records (by id), in place: a record still drawn takes its
 * new object, one still not drawn stays out. False when one crossed the drawn area's edge: the list then needs a
 * pass of its own, since it keeps the records' order.
 */
export function moveWanted<R, W extends { record: R }>(wanted: ReadonlyMap<string, W>, ids: Iterable<string>, record: (id: string) => R | undefined, drawn: (r: R, id: string) => boolean): boolean {
  for (const id of ids) {
    const r = record(id)
    if (r === undefined) return false
    const w = wanted.get(id)
    if (!!w !== drawn(r, id)) return false
    if (w) w.record = r
  }
  return true
}
