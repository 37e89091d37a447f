// A record's place on the board, written straight to its element: a live move reaches the element without
// redrawing the record's face.
import { computed, inject, watch, type Ref } from 'vue'
import { recordPlacement, type Box } from '~/lib/board/camera'
import { RECORD_PLACES } from '~/lib/board/recordEvents'

export function useRecordPlacement(el: Ref<HTMLElement | null>, record: () => Box & { id: string }) {
  const places = inject(RECORD_PLACES, null)
  const drawn = computed(() => places?.(record().id) ?? record())
  const key = computed(() => {
    const r = drawn.value
    return `${r.x} ${r.y} ${r.rotation ?? 0} ${r.scaleX ?? 1} ${r.scaleY ?? 1}`
  })
  watch([key, el], () => {
    const e = el.value
    if (!e) return
    const p = recordPlacement(drawn.value)
    e.style.left = p.left
    e.style.top = p.top
    e.style.transform = p.transform ?? ''
  }, { flush: 'post', immediate: true })
}
