import { ref, watch, type Ref } from 'vue'
import { mediaSrc } from '~/lib/media/src'

/** The address to load for a media path: "" until known, following changes of the path. */
export function useMediaSrc(path: () => string): Ref<string> {
  const src = ref('')
  let turn = 0
  watch(path, async (p) => {
    const mine = ++turn
    const next = await mediaSrc(p)
    if (mine === turn) src.value = next
  }, { immediate: true })
  return src
}
