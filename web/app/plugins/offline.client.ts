/// <reference types="vite-plugin-pwa/client" />
import { isDesktop } from '~/lib/platform'

// After the session: the offline worker, only in a browser that offers it on a secure context (never in
// the desktop window, never over plain HTTP at a LAN address). A newer worker reloads the page.
export default defineNuxtPlugin({
  name: 'tavrin-offline',
  dependsOn: ['tavrin-boot'],
  setup() {
    if (isDesktop() || !('serviceWorker' in navigator) || !window.isSecureContext) return
    void import('virtual:pwa-register').then(({ registerSW }) => registerSW({ immediate: true }))
  },
})
