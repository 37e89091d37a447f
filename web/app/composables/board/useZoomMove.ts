// Whether the camera is in a zoom: set once the zoom changes while the camera moves (below `below`, when given; between
// `risingBelow` and `below` only by a zoom that fell below the move's start), and
// kept until the camera has rested (CAMERA_REST_MS), so that a wheel's gesture that pauses after a long frame is one
// zoom. A pan alone never sets it. What is drawn differently while zooming swaps back once this falls.
import { onScopeDispose, ref, watch, type Ref } from 'vue'
import type { Viewport } from '~/lib/board/camera'
import { restTimer } from '~/lib/board/cameraRest'

export interface CameraState { cameraMoving: boolean; viewport: Viewport }

export function useZoomMove(canvas: CameraState, below = Infinity, risingBelow = below): Ref<boolean> {
  const on = ref(false)
  let startZoom: number | null = null
  const rest = restTimer()
  // A move starts with the step that moved the camera: its zoom is from before that step.
  let stepFrom: number | null = null
  watch(() => canvas.viewport.zoom, (_z, old) => {
    if (canvas.cameraMoving) return
    stepFrom = old
    queueMicrotask(() => { stepFrom = null })
  }, { flush: 'sync' })
  watch(() => canvas.cameraMoving, (moving) => {
    startZoom = moving ? stepFrom ?? canvas.viewport.zoom : null
    rest.cancel()
    if (!moving && on.value) rest.arm(() => { on.value = false })
  }, { flush: 'sync', immediate: true })
  watch(() => canvas.viewport.zoom, (zoom) => {
    if (startZoom === null || on.value || zoom === startZoom || zoom >= below) return
    if (zoom >= risingBelow && zoom > startZoom) return
    on.value = true
  })
  onScopeDispose(rest.cancel)
  return on
}
