// When the resting threads are drawn by their stand-in: while the camera zooms out below half the page's scale (far
// out, below STAND_IN_BELOW, zooming in as well), and until it has rested a moment.
//
// The resting layer is rastered at the scale it was first rastered at (1) and is shown at rest scaled down by the
// compositor; that is its look at rest. While the zoom falls it keeps that scale, so far out every step wants the
// view's tiles at 1 (770 at 18 %, thousands at 10 %, against some 25-170 at the shown scale). The stand-in is drawn
// instead while the camera moves, and the resting layer is only moved out of the view meanwhile: it keeps its scale
// (hidden by opacity the browser drops its tilings and may pick another scale when it shows again) and shows as it
// was once the camera rests. A pan alone keeps the resting layer.
import type { useCanvas } from '~/stores/canvas'
import { STAND_IN_BELOW, THREADS_STAND_IN_BELOW } from '~/lib/board/rasterScale'
import { useZoomMove } from './useZoomMove'

// Zooming in above the far bound the resting layer at 1 already holds what the shrinking view shows.
export const useThreadStandIn = (canvas: ReturnType<typeof useCanvas>) => useZoomMove(canvas, THREADS_STAND_IN_BELOW, STAND_IN_BELOW)
