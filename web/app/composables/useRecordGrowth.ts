import { nextTick, onBeforeUnmount, onUpdated, watch, type Ref } from 'vue'
import { fitHeight, type AutoGrow } from '~/lib/board/autoGrow'

/**
 * A record face whose content element grows the record (never shrinks it while typing), and that fits the record to
 * that content exactly once a form closes.
 */
export function useRecordGrowth(o: {
  content: Ref<HTMLElement | null>
  grow: AutoGrow
  height: () => number
  measure: (element: Element) => number
  write: (height: number) => void
}) {
  // A growth held while the camera moves shows on the record's shell as its style would draw the stored height.
  const show = (el: Element) => (height: number) => {
    const shell = el.closest<HTMLElement>('[data-board-record]')
    if (shell) shell.style.height = `${height}px`
  }
  watch(o.content, (el) => {
    if (el) o.grow.observe(el, o.measure, show(el))
    else o.grow.stop()
  }, { immediate: true, flush: 'post' })
  // A face drawn again (a remote change, a new width) may lay its content out to another size.
  onUpdated(() => o.grow.recheck())
  onBeforeUnmount(() => o.grow.stop())

  /** After the next render and animation frame, the record takes its content's height. */
  async function fit() {
    await nextTick()
    await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
    const el = o.content.value
    if (el) fitHeight(o.grow, o.height(), o.measure(el), o.write)
  }
  return { fit }
}
