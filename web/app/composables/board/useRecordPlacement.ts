// A record's place on the board, written straight to its element: a live move reaches the element without
// redrawing the record's face.
import { computed, inject, onBeforeUnmount, watch, type Ref } from 'vue'
import { recordPlacement, type Box } from '~/lib/board/camera'
import { holdOffset } from '~/lib/board/heldTransform'
import { RECORD_PLACES } from '~/lib/board/recordEvents'

export function useRecordPlacement(el: Ref<HTMLElement | null>, record: () => Box & { id: string }) {
  const places = inject(RECORD_PLACES, null)
  const drawn = computed(() => places?.(record().id) ?? record())
  const key = computed(() => {
    const r = drawn.value
    const s = record()
    return `${r.x} ${r.y} ${s.x} ${s.y} ${r.rotation ?? 0} ${r.scaleX ?? 1} ${r.scaleY ?? 1}`
  })
  // The style keeps the stored place; a live move (a drag not yet written) is an offset held by a paused animation.
  watch([key, el], () => {
    const e = el.value
    if (!e) return
    const d = drawn.value
    const s = record()
    const held = holdOffset(e, d.x - s.x, d.y - s.y)
    const p = recordPlacement(held ? { ...d, x: s.x, y: s.y } : d)
    if (e.style.left !== p.left) e.style.left = p.left
    if (e.style.top !== p.top) e.style.top = p.top
    e.style.transform = p.transform ?? ''
  }, { flush: 'post', immediate: true })
  onBeforeUnmount(() => { if (el.value) holdOffset(el.value, 0, 0) })
}
