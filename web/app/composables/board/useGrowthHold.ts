// Records drawn readable for the first time while the camera moves write their growth once it has rested a while:
// each write publishes the whole board, and a pan's band would otherwise pay for it in the frame that mounts it.
import { onBeforeUnmount, watch } from 'vue'
import { holdGrowth, releaseGrowth } from '~/lib/board/autoGrow'
import { restTimer } from '~/lib/board/cameraRest'
import type { BoardViewContext } from './boardViewContext'

/** Held growth is written this long (ms) after the first was held at the latest: a camera that follows a peer may never rest. */
export const GROWTH_HOLD_MAX_MS = 10000

export function useGrowthHold(ctx: BoardViewContext) {
  const { canvas } = ctx
  const rest = restTimer()
  let latest: ReturnType<typeof setTimeout> | null = null
  const release = () => {
    if (latest) clearTimeout(latest)
    latest = null
    releaseGrowth()
  }
  holdGrowth(() => canvas.cameraMoving || rest.pending, () => { if (!latest) latest = setTimeout(() => { latest = null; release() }, GROWTH_HOLD_MAX_MS) })
  watch(() => canvas.cameraMoving, (moving) => {
    rest.cancel()
    if (!moving) rest.arm(release)
  })
  onBeforeUnmount(() => {
    rest.cancel()
    release()
    holdGrowth(() => false)
  })
}
