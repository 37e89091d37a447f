// Records drawn readable for the first time while the camera moves, or while the drawn area still mounts, write their
// growth once the camera has rested a while and nothing waits to mount: each write publishes the whole board (some
// 40-70 ms a frame with 1,300 records mounted), and a pan's band or a fill's every frame would otherwise pay for it.
import { onBeforeUnmount, watch } from 'vue'
import { holdGrowth, releaseGrowth } from '~/lib/board/autoGrow'
import { restTimer } from '~/lib/board/cameraRest'
import type { BoardViewContext } from './boardViewContext'

/** Held growth is written this long (ms) after the first was held at the latest: a camera that follows a peer may never rest. */
export const GROWTH_HOLD_MAX_MS = 10000

export function useGrowthHold(ctx: BoardViewContext, mounting: () => boolean) {
  const { canvas } = ctx
  const rest = restTimer()
  let latest: ReturnType<typeof setTimeout> | null = null
  const release = () => {
    if (latest) clearTimeout(latest)
    latest = null
    releaseGrowth()
  }
  // Once rested, checked again a rest later while records still mount.
  const settled = () => { if (mounting()) rest.arm(settled); else release() }
  holdGrowth(() => canvas.cameraMoving || rest.pending || mounting(), () => {
    if (!latest) latest = setTimeout(() => { latest = null; release() }, GROWTH_HOLD_MAX_MS)
    // Held by mounting alone (a board opened, a fill at rest): nothing else arms the release.
    if (!canvas.cameraMoving && !rest.pending) rest.arm(settled)
  })
  watch(() => canvas.cameraMoving, (moving) => {
    rest.cancel()
    if (!moving) rest.arm(settled)
  })
  onBeforeUnmount(() => {
    rest.cancel()
    release()
    holdGrowth(() => false)
  })
}
