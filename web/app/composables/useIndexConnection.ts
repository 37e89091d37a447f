import { onBeforeUnmount, onMounted } from 'vue'
import { useCardIndex } from '~/stores/cardIndex'

/** A component's share of the index connection: acquired once, released once. */
export function useIndexConnection(whileMounted = false) {
  const index = useCardIndex()
  let held = false
  /** Settles once the connection has been started (or found impossible). */
  const acquire = async () => { if (held) return; held = true; await index.connect() }
  const release = () => { if (!held) return; held = false; index.release() }
  if (whileMounted) onMounted(() => { void acquire() })
  onBeforeUnmount(release)
  return { acquire, release, index }
}
