// When the resting threads' layer is to be rastered again at the zoom shown: for two frames its will-change is not
// a transform's, so the browser picks the shown scale for it; then it keeps that scale as before.
import { onBeforeUnmount, ref, watch } from 'vue'
import { RasterScale } from '~/lib/board/rasterScale'

export function useThreadRaster(zoom: () => number) {
  const rescaling = ref(false)
  const scale = new RasterScale()
  let frame = 0
  watch(zoom, (z) => {
    if (!scale.step(z) || rescaling.value || typeof requestAnimationFrame !== 'function') return
    rescaling.value = true
    frame = requestAnimationFrame(() => { frame = requestAnimationFrame(() => { frame = 0; rescaling.value = false }) })
  })
  onBeforeUnmount(() => { if (frame) cancelAnimationFrame(frame) })
  return rescaling
}
