// What every part of the board view shares: its element, the stores it drives, the camera and the coordinate helpers.
import type { Ref } from 'vue'
import { toWorld } from '~/lib/board/camera'
import type { CameraController } from '~/lib/board/cameraController'
import type { Point } from '~/lib/board/manipulate'
import { isCoarsePointer } from '~/lib/platform'
import { useCanvas } from '~/stores/canvas'
import { useBoardUi } from '~/stores/boardUi'
import { useBoardEphemeral } from '~/stores/boardEphemeral'
import { useCrdtBoard } from '~/stores/crdtBoard'
import { useCrdtSession } from '~/stores/crdtSession'

export function boardViewContext(root: Ref<HTMLElement | null>, camera: CameraController) {
  const canvas = useCanvas()
  return {
    root,
    camera,
    canvas,
    ui: useBoardUi(),
    board: useCrdtBoard(),
    session: useCrdtSession(),
    ephemeral: useBoardEphemeral(),
    coarse: isCoarsePointer(),
    /** A client point in the board element's own pixels. */
    local(e: { clientX: number; clientY: number }): Point {
      const r = root.value!.getBoundingClientRect()
      return { x: e.clientX - r.left, y: e.clientY - r.top }
    },
    boardPoint: (p: Point) => toWorld(canvas.viewport, p.x, p.y),
    capture(e: PointerEvent) { try { root.value?.setPointerCapture(e.pointerId) } catch { /* the pointer is gone */ } },
  }
}

export type BoardViewContext = ReturnType<typeof boardViewContext>

export const isEditable = (el: Element | null) =>
  !!el && (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement).isContentEditable)
