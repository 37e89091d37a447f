import { defineStore } from 'pinia'

/** 20 ms past the next whole minute. */
export const nextTickDelay = (now: number) => 60000 - (now % 60000) + 20

export const useWallClock = defineStore('wallClock', {
  state: () => ({ now: Date.now(), ticking: false }),
  actions: {
    ensureTicking() {
      if (this.ticking) return
      this.ticking = true
      const tick = () => {
        this.now = Date.now()
        setTimeout(tick, nextTickDelay(this.now))
      }
      tick()
      if (typeof document !== 'undefined') {
        document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') this.now = Date.now() })
      }
    },
  },
})
