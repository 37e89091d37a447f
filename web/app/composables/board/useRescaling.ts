// When a will-change: transform layer is to take an opacity hint for a moment, so that the browser rasters it at the
// zoom shown: while `active` turns on, and whenever the zoom then falls below half the scale it was rastered at
// (RasterScale). Under a transform hint this Chromium keeps a layer's raster scale as the zoom falls (below some
// 0.25; above it, it rasters such a layer at 1 whatever is done), so far out every step would want the view's tiles
// at the scale of the zoom's start. Two frames: the commit that picks the scale comes after the one that restyles.
import { onScopeDispose, ref, watch, type Ref, type WatchSource } from 'vue'
import { RasterScale } from '~/lib/board/rasterScale'

export function useRescaling(zoom: () => number, active: WatchSource<boolean> = () => true): Ref<boolean> {
  const rescaling = ref(false)
  let scale: RasterScale | null = null
  let frame = 0
  const rescale = () => {
    rescaling.value = true
    if (frame) cancelAnimationFrame(frame)
    frame = requestAnimationFrame(() => { frame = requestAnimationFrame(() => { frame = 0; rescaling.value = false }) })
  }
  watch(active, (on) => {
    scale = on ? new RasterScale(zoom()) : null
    if (on) rescale()
  }, { immediate: true })
  watch(zoom, (z) => { if (scale?.step(z) && !rescaling.value) rescale() })
  onScopeDispose(() => { if (frame) cancelAnimationFrame(frame) })
  return rescaling
}
