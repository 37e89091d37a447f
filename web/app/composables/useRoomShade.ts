import { computed, onMounted, ref } from 'vue'
import { shadeFor, shadeStyle } from '~/lib/cabinet/looks'
import { useHostSession } from '~/stores/hostSession'

/** The open office's wall colours for a room page's root; "ledger" until the page has mounted. */
export function useRoomShade() {
  const host = useHostSession()
  const mounted = ref(false)
  onMounted(() => { mounted.value = true })
  return computed(() => shadeStyle(mounted.value ? shadeFor(host.officeId, host.officeShade) : shadeFor(null, null)))
}

/** True once the page runs in the browser: the pieces the pre-rendered page must not hold. */
export function useMounted() {
  const mounted = ref(false)
  onMounted(() => { mounted.value = true })
  return mounted
}
