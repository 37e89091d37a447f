// Records drawn readable for the first time while the camera moves write their growth once it has rested a while:
// each write publishes the whole board, and a pan's band would otherwise pay for it in the frame that mounts it.
import { onBeforeUnmount, watch } from 'vue'
import { holdGrowth, releaseGrowth } from '~/lib/board/autoGrow'
import type { BoardViewContext } from './boardViewContext'

/** How long (ms) the camera rests before held growth is written; a wheel's gesture may rest between long frames. */
export const GROWTH_REST_MS = 400
/** Held growth is written this long (ms) after the first was held at the latest: a camera that follows a peer may never rest. */
export const GROWTH_HOLD_MAX_MS = 10000

export function useGrowthHold(ctx: BoardViewContext) {
  const { canvas } = ctx
  let timer: ReturnType<typeof setTimeout> | null = null
  let latest: ReturnType<typeof setTimeout> | null = null
  const clear = () => { if (timer) clearTimeout(timer); timer = null }
  const release = () => {
    if (latest) clearTimeout(latest)
    latest = null
    releaseGrowth()
  }
  holdGrowth(() => canvas.cameraMoving || timer !== null, () => { if (!latest) latest = setTimeout(() => { latest = null; release() }, GROWTH_HOLD_MAX_MS) })
  watch(() => canvas.cameraMoving, (moving) => {
    clear()
    if (!moving) timer = setTimeout(() => { timer = null; release() }, GROWTH_REST_MS)
  })
  onBeforeUnmount(() => {
    clear()
    release()
    holdGrowth(() => false)
  })
}
