import { ref, watch, type Ref } from 'vue'
import { mediaAddress } from '~/lib/mediaPaths'
import { isDesktop } from '~/lib/platform'
import { apiBaseUrl } from '~/stores/hostSession'

/** The address to load for a media path: "" until known, following changes of the path. */
export function useMediaSrc(path: () => string): Ref<string> {
  const src = ref('')
  let turn = 0
  watch(path, async (p) => {
    const mine = ++turn
    if (!(isDesktop() && p.startsWith('/media/'))) { src.value = mediaAddress(p); return }
    // Inside the desktop window media comes from the host's HTTP port; until it is known nothing loads.
    let base: string | null = null
    try { base = await apiBaseUrl() } catch { base = null }
    if (mine === turn) src.value = base === null ? '' : mediaAddress(p, base)
  }, { immediate: true })
  return src
}
