import { defineStore } from 'pinia'
import { currentWindow, desktopPlatform, type DesktopPlatform } from '../lib/platform'

export const useWindowChrome = defineStore('windowChrome', {
  state: () => ({ platform: null as DesktopPlatform | null, fullscreen: false, maximized: false, started: false }),
  getters: {
    mode: (s): 'macos' | 'linux' | null =>
      s.fullscreen ? null : s.platform === 'macos' || s.platform === 'linux' ? s.platform : null,
  },
  actions: {
    async start() {
      if (this.started) return
      this.started = true
      this.platform = desktopPlatform()
      if (this.platform !== 'macos' && this.platform !== 'linux') return
      const win = currentWindow()
      const read = async () => {
        try {
          this.fullscreen = await win.isFullscreen()
          this.maximized = await win.isMaximized()
        } catch {
          // a window that cannot be asked keeps its last known state
        }
      }
      await read()
      await win.onResized(() => { void read() })
    },
    async minimize() { await currentWindow().minimize() },
    async toggleMaximize() {
      const win = currentWindow()
      await win.toggleMaximize()
      this.maximized = await win.isMaximized()
    },
    async close() { await currentWindow().close() },
  },
})
