import { installUuidFallback } from '~/lib/uuid'
import { useHostSession } from '~/stores/hostSession'

// Start-up: stores, then the random-id fallback, then the session; the page draws only after it.
export default defineNuxtPlugin({
  name: 'tavrin-boot',
  dependsOn: ['pinia'],
  async setup() {
    installUuidFallback()
    try {
      await useHostSession().load()
    } catch {
      // the rooms show the failure
    }
  },
})
