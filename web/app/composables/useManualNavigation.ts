// The manual's own link and key handling: in-page anchors replace the hash, manual addresses go
// through the router, [ESC] and the arrows turn the pages.
import type { ComputedRef } from 'vue'
import type { ManualPage } from '~/lib/manual/types'
import { isEditable, manualClick, manualKey } from '~/lib/manual/navigation'

export function scrollToManualHash(hash: string): boolean {
  if (!hash || hash === '#') return false
  let id: string
  try { id = decodeURIComponent(hash.slice(1)) } catch { return false }
  const target = document.getElementById(id)
  if (!target) return false
  target.scrollIntoView({ block: 'start' })
  return true
}

export function useManualLinks() {
  const router = useRouter()
  const route = useRoute()
  function onClick(event: MouseEvent) {
    const link = (event.target as Element | null)?.closest?.('a')
    const action = manualClick({
      button: event.button,
      modified: event.metaKey || event.ctrlKey || event.shiftKey || event.altKey,
      handled: event.defaultPrevented,
      href: link?.getAttribute('href') ?? null,
      download: !!link?.hasAttribute('download'),
    })
    if (action.kind === 'anchor') {
      if (!document.getElementById(action.id)) return
      event.preventDefault()
      scrollToManualHash('#' + encodeURIComponent(action.id))
      void router.replace({ path: route.path, query: route.query, hash: '#' + action.id })
    } else if (action.kind === 'route') {
      event.preventDefault()
      void router.push(action.to)
    }
  }
  onMounted(() => window.addEventListener('click', onClick))
  onBeforeUnmount(() => window.removeEventListener('click', onClick))
}

export function useManualKeys(neighbours: ComputedRef<{ previous: ManualPage | null, next: ManualPage | null }> | null) {
  const router = useRouter()
  function onKey(event: KeyboardEvent) {
    const action = manualKey({ key: event.key, meta: event.metaKey, ctrl: event.ctrlKey, alt: event.altKey, editable: isEditable(document.activeElement) })
    if (action === 'contents') { if (neighbours) void router.push('/manual'); return }
    const to = action && neighbours ? neighbours.value[action] : null
    if (to) { event.preventDefault(); void router.push(`/manual/${to.slug}`) }
  }
  onMounted(() => window.addEventListener('keydown', onKey))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))
}
