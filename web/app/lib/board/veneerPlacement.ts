// Where the backdrop's moving tiles are drawn for a viewport.
//
// At rest a tile is drawn at the zoom's size, so every zoom step would repaint the whole backdrop (its images drawn
// again at a new size). While the camera zooms, the tiles keep the size of a base zoom instead and their layer is
// scaled by the compositor to the zoom shown; the layer is drawn large enough to cover the view down to SCALE_LOW of
// the base, and past either bound the base moves to the zoom shown (one repaint). At rest the placement is exactly
// the rest's, so the look at rest does not depend on how the zoom went.

/** How far the zoom may fall below the base before the tiles are drawn again (the layer is 1 / this the view). */
export const SCALE_LOW = 0.5
/** How far the zoom may rise above the base before the tiles are drawn again (the raster is shown enlarged meanwhile). */
export const SCALE_HIGH = 2
/** Board px of the veneer's tile and of the top light's tile (at zoom 1). */
export const VENEER_TILE = 2048
export const TOP_TILE = 1024

export interface TilePlacement { size: number; width: string; height: string; transform: string }

const mod = (v: number, m: number) => ((v % m) + m) % m
const px = (v: number) => `${v}px`

/** The base zoom for the next step: kept while zoom / base stays within the bounds, else the zoom itself. */
export function nextBase(base: number | null, zoom: number): number | null {
  if (base === null) return null
  const s = zoom / base
  return s < SCALE_LOW || s > SCALE_HIGH ? zoom : base
}

/**
 * The tiled layer for board size `tile` (board px) at viewport (x, y, zoom); `base` null at rest. `rowOnly` is the
 * top light: one row, placed at the board's top edge.
 */
export function placeTiles(tile: number, x: number, y: number, zoom: number, base: number | null, rowOnly = false): TilePlacement {
  const shown = tile * zoom
  const dx = -mod(x, shown)
  const dy = rowOnly ? -y : -mod(y, shown)
  if (base === null) {
    return { size: shown, width: `calc(100% + ${px(shown)})`, height: rowOnly ? '100%' : `calc(100% + ${px(shown)})`, transform: `translate(${px(dx)}, ${px(dy)})` }
  }
  const size = tile * base
  const cover = `${100 / SCALE_LOW}%`
  return {
    size,
    width: `calc(${cover} + ${px(size)})`,
    // The top light's image is one tile tall; below it the layer would only hold transparent tiles to raster.
    height: rowOnly ? `min(${cover}, ${px(size)})` : `calc(${cover} + ${px(size)})`,
    transform: `translate(${px(dx)}, ${px(dy)}) scale(${zoom / base})`,
  }
}
