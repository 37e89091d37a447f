// A compositor layer with will-change: transform keeps the scale it was first rastered at while the zoom falls, so
// far out it is rastered at many times the shown scale (at 1 when shown at 18 %, 30 times the tiles the view needs,
// all wanted before the frame can show). RasterScale follows that scale and says when the layer is to be rastered
// again at the zoom shown.

/** Below this zoom the threads' resting layer, at scale 1, would raster 17 times the view's tiles or more. Above it
 * this Chromium rasters a will-change: transform layer at 1 again whatever it was rastered at (a stand-in as well). */
export const STAND_IN_BELOW = 0.24

/** Below this zoom, while it falls, the resting threads are drawn by their stand-in: the resting layer rastered at 1
 * would take in the view's growing tiles at 1 (a sixth of a tile's area at the shown 40 %). */
export const THREADS_STAND_IN_BELOW = 0.5

/** The scale the threads' stand-in draws its content at: the power of two at or above the zoom, at most 1. Its layer
 * is then shown at a scale between a half and 1 of its own space, where a will-change: transform layer is rastered
 * at 1 of it: at this scale of the board, at most twice the zoom across, without any hint swap; it changes (one
 * repaint) only as the zoom passes a power of two. */
export function drawnAt(zoom: number): number {
  if (!(zoom > 0) || zoom >= 1) return 1
  return 2 ** Math.ceil(Math.log2(zoom))
}

/** How far the shown zoom may fall below the raster scale before the layer is rastered again (tiles: its square). */
export const RASTER_FALL = 2

export class RasterScale {
  private last: number
  /** `at`: the scale the layer is first rastered at (the zoom it is first shown at). */
  constructor(private at: number) { this.last = at }
  /** The zoom moved to `zoom`; true when the layer is to be rastered again at it (and it then counts as so). Only a
   * falling zoom rescales: zooming in past the kept scale, the browser rasters the layer again by itself. */
  step(zoom: number): boolean {
    const falling = zoom < this.last
    this.last = zoom
    if (zoom > this.at) this.at = zoom
    if (!falling || zoom >= this.at / RASTER_FALL) return false
    this.at = zoom
    return true
  }
}
