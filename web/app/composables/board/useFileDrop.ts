// Files dropped on the board or pasted on the page go to the board, 24 px apart diagonally.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import { snapPosition } from '~/lib/board/camera'
import type { Point } from '~/lib/board/manipulate'
import { isEditable, type BoardViewContext } from './boardViewContext'
import type { Placing } from './usePlacing'

export const FILE_STEP = 24

export function useFileDrop(ctx: BoardViewContext, placing: Placing, lastPointer: Ref<Point | null>) {
  const { canvas } = ctx
  function carryFiles(files: File[], at: Point) {
    const go = placing.placement.value
    if (!go) return
    files.forEach((file, i) => go.carry(file, snapPosition(at.x + FILE_STEP * i, at.y + FILE_STEP * i, canvas.snapToGrid)))
  }
  function onDragOver(e: DragEvent) { if (e.dataTransfer?.types.includes('Files')) e.preventDefault() }
  function onDrop(e: DragEvent) {
    const files = [...(e.dataTransfer?.files ?? [])]
    if (!files.length) return
    e.preventDefault()
    carryFiles(files, ctx.boardPoint(ctx.local(e)))
  }
  function onPaste(e: ClipboardEvent) {
    if (isEditable(document.activeElement)) return
    const files = [...(e.clipboardData?.files ?? [])]
    if (!files.length) return
    e.preventDefault()
    carryFiles(files, lastPointer.value ?? ctx.boardPoint({ x: canvas.container.width / 2, y: canvas.container.height / 2 }))
  }
  onMounted(() => document.addEventListener('paste', onPaste))
  onBeforeUnmount(() => document.removeEventListener('paste', onPaste))
  return { onDragOver, onDrop }
}
