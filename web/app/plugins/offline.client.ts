/// <reference types="vite-plugin-pwa/client" />
import { isDesktop } from '~/lib/platform'

// After the session: the offline worker, only in a browser that offers it on a secure context (never in
// the desktop window, never over plain HTTP at a LAN address). A newer worker reloads the page.
export default defineNuxtPlugin({
  name: 'tavrin-offline',
  dependsOn: ['tavrin-boot'],
  setup() {
    if (isDesktop() || !('serviceWorker' in navigator) || !window.isSecureContext) return
    let reloading = false
    const reload = () => {
      if (reloading) return
      reloading = true
      window.location.reload()
    }
    // The registration code loads later; a newer worker that takes over this page before it has
    // loaded must still reload it.
    if (navigator.serviceWorker.controller) navigator.serviceWorker.addEventListener('controllerchange', reload)
    void import('virtual:pwa-register').then(({ registerSW }) => registerSW({ immediate: true, onNeedReload: reload }))
  },
})
