// Records drawn readable for the first time while the camera moves write their growth once it has rested a while:
// each write publishes the whole board, and a pan's band would otherwise pay for it in the frame that mounts it.
import { onBeforeUnmount, watch } from 'vue'
import { holdGrowth, releaseGrowth } from '~/lib/board/autoGrow'
import type { BoardViewContext } from './boardViewContext'

/** How long (ms) the camera rests before held growth is written; a wheel's gesture may rest between long frames. */
export const GROWTH_REST_MS = 400

export function useGrowthHold(ctx: BoardViewContext) {
  const { canvas } = ctx
  let timer: ReturnType<typeof setTimeout> | null = null
  const clear = () => { if (timer) clearTimeout(timer); timer = null }
  holdGrowth(() => canvas.cameraMoving || timer !== null)
  watch(() => canvas.cameraMoving, (moving) => {
    clear()
    if (!moving) timer = setTimeout(() => { timer = null; releaseGrowth() }, GROWTH_REST_MS)
  })
  onBeforeUnmount(() => {
    clear()
    releaseGrowth()
    holdGrowth(() => false)
  })
}
