// The far canvas's inputs: the marks of the records painted on it, the frame it covers, and what lies under a point.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, toRaw, watch } from 'vue'
import { toWorld } from '~/lib/board/camera'
import { canvasFrame, farMark, NoteBlanks, pressAt, printMark, type CanvasFrame, type FarMark, type FarPress } from '~/lib/board/farCanvas'
import { eventPrint, FONT_HAND, FONT_TYPED, labelPrint } from '~/lib/board/farPrint'
import { TYPEWRITER_STACK } from '~/lib/board/kinds'
import { isBlankMarkup } from '~/lib/board/recordFaces'
import { isCoarsePointer } from '~/lib/platform'
import { useWallClock } from '~/stores/wallClock'
import type { Point } from '~/lib/board/manipulate'
import type { BoardViewContext } from './boardViewContext'
import type { DrawnRecords } from './useDrawnRecords'
import { warmFarLook } from './farLook'

/** What the far canvas reads of the style sheet: the heads' tints, the stocks, inks and the paper. */
/** The fonts labels and events are painted in, loaded while the page is idle so that their first paint has them. */
const FAR_FONTS = [`600 26px ${TYPEWRITER_STACK}`, `400 12px ${FONT_TYPED}`, `700 12px ${FONT_TYPED}`, `400 19px ${FONT_HAND}`]
const FAR_LOOK = ['--tint-poll', '--tint-todo', '--stock-white', '--stock-lavender', '--stock-mint', '--stock-print', '--color-ink', '--color-ink-pen', '--color-cream', '--color-mint']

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

  onMounted(() => warmFarLook(FAR_LOOK, FAR_FONTS))

  // An event's page shows its next day from today: the marks are made again when the day turns, not each minute.
  const clock = useWallClock()
  clock.ensureTicking()
  const today = computed(() => { const n = new Date(clock.now); return `${n.getFullYear()}-${n.getMonth()}-${n.getDate()}` })
  // Marks are kept per record object (records are replaced, never changed), so a new list makes only the new ones.
  let made = new WeakMap<object, FarMark>()
  // A note's mark is kept per record object too, made again when its text turns blank or not.
  let notes = new WeakMap<object, { blank: boolean; mark: FarMark }>()
  watch(today, () => { made = new WeakMap(); notes = new WeakMap() })
  const marks = shallowRef<FarMark[]>([])
  watch([drawn.farPainted, blanksChanged, today], ([records]) => {
    const ids = new Set<string>()
    const coarse = isCoarsePointer()
    const now = new Date(clock.now)
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate())
    marks.value = records.map((r) => {
      ids.add(r.id)
      if (r.type === 'text') {
        const blank = blanks.blank(r.id)
        let n = notes.get(r)
        if (!n || n.blank !== blank) { n = { blank, mark: farMark(r, blank) }; notes.set(r, n) }
        return n.mark
      }
      let m = made.get(r)
      if (!m) {
        m = r.type === 'label' ? printMark(r, { label: labelPrint(r, coarse) }) : r.type === 'event' ? printMark(r, { event: eventPrint(r, day) }) : farMark(r, true)
        made.set(r, m)
      }
      return m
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

  /** What a press at a board point lands on among the painted records, or null. */
  const pressOn = (p: Point): FarPress | null => pressAt(marks.value, p)
  // Read untracked: it only orders the tiles still to paint.
  const centre = () => {
    const raw = toRaw(canvas.$state)
    return toWorld(raw.viewport, raw.container.width / 2, raw.container.height / 2)
  }
  return { marks, frame, pressOn, dpr, centre, shown: drawn.showFar }
}

export type FarCanvas = ReturnType<typeof useFarCanvas>
