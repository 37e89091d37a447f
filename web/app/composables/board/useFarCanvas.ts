// The far canvas's inputs: the marks of the records painted on it, the frame it covers, and what lies under a point.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, watch } from 'vue'
import { canvasFrame, farMark, markAt, NoteBlanks, type CanvasFrame, type FarMark } from '~/lib/board/farCanvas'
import { isBlankMarkup } from '~/lib/board/recordFaces'
import type { Point } from '~/lib/board/manipulate'
import type { BoardViewContext } from './boardViewContext'
import type { DrawnRecords } from './useDrawnRecords'
import { warmFarLook } from './farLook'

/** What the far canvas reads of the style sheet: the heads' tints, the stocks and the paper. */
const FAR_LOOK = ['--tint-poll', '--tint-todo', '--stock-white', '--stock-lavender']

export function useFarCanvas(ctx: BoardViewContext, drawn: DrawnRecords) {
  const { board, canvas } = ctx
  // A note's head and body show by whether its text is blank, as on its face: read once per note, then on its changes.
  const blanksChanged = ref(0)
  let blanks = new NoteBlanks(() => null, () => {})
  watch(() => board.binding, (binding) => {
    blanks.clear()
    blanks = new NoteBlanks((id, onChange) => {
      if (!binding) return null
      const f = binding.model.getNoteFragment(id)
      f.observeDeep(onChange)
      return { blank: () => isBlankMarkup(f.toString()), stop: () => f.unobserveDeep(onChange) }
    }, () => blanksChanged.value++)
    blanksChanged.value++
  }, { immediate: true })
  onBeforeUnmount(() => blanks.clear())

  onMounted(() => warmFarLook(FAR_LOOK))

  const marks = shallowRef<FarMark[]>([])
  watch([drawn.farPainted, blanksChanged], ([records]) => {
    const ids = new Set<string>()
    marks.value = records.map((r) => {
      ids.add(r.id)
      return farMark(r, r.type === 'text' ? blanks.blank(r.id) : true)
    })
    blanks.keep(ids)
  }, { immediate: true })

  const dpr = ref(typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1)
  // The frame changes with the drawn area or the zoom's band, not on every camera step.
  const frame = computed((old?: CanvasFrame | null) => {
    if (!marks.value.length) return null
    const f = canvasFrame(drawn.painted.value, canvas.viewport.zoom, dpr.value)
    return old && old.x === f.x && old.y === f.y && old.width === f.width && old.height === f.height && old.scale === f.scale ? old : f
  })

  /** The id of the painted record under a board point, or null. */
  const recordAt = (p: Point): string | null => markAt(marks.value, p)?.id ?? null
  return { marks, frame, recordAt, dpr }
}

export type FarCanvas = ReturnType<typeof useFarCanvas>
