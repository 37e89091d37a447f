import { onBeforeUnmount, onMounted } from 'vue'
import { useCardIndex } from '~/stores/cardIndex'

/** A component's share of the index connection: acquired once, released once. */
export function useIndexConnection(whileMounted = false) {
  const index = useCardIndex()
  let held = false
  const acquire = () => { if (held) return; held = true; void index.acquire() }
  const release = () => { if (!held) return; held = false; index.release() }
  if (whileMounted) onMounted(acquire)
  onBeforeUnmount(release)
  return { acquire, release, index }
}
