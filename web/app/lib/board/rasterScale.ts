// The resting threads' layer is one compositor layer with will-change: transform over the whole board. The browser
// keeps such a layer at the scale it last rastered it at while the zoom falls, so far out it is rastered at many times
// the shown scale (1 at 18 % is 30 times the tiles the view needs, all wanted before the frame can show). RasterScale
// follows that scale and says when the layer is to be rastered again at the zoom shown.

/** How far the shown zoom may fall below the raster scale before the layer is rastered again (tiles: its square). */
export const RASTER_FALL = 2

export class RasterScale {
  /** The scale the layer is taken to be rastered at: 1 (the page's own) until a rescale. */
  private at = 1
  private last = 1
  /** The zoom moved to `zoom`; true when the layer is to be rastered again at it (and it then counts as so). Only a
   * falling zoom rescales: zooming in, the browser rasters the layer again by itself (at the page's scale). */
  step(zoom: number): boolean {
    const falling = zoom < this.last
    this.last = zoom
    if (zoom > this.at) this.at = Math.max(1, zoom)
    if (!falling || zoom >= this.at / RASTER_FALL) return false
    this.at = zoom
    return true
  }
}
