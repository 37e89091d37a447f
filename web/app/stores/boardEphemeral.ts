import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import { mergeOverrides, reuseOverrides, type Override, type Point } from '../lib/board/manipulate'
import { useCrdtSession } from './crdtSession'

// Live positions and sizes of drags and resizes that are not written yet, this device's and its peers'.
export const useBoardEphemeral = defineStore('boardEphemeral', {
  state: () => ({
    localPositions: new Map<string, Point>(),
    localSizes: new Map<string, { width: number; height: number }>(),
    previous: markRaw({ overrides: new Map<string, Override>(), gestureKey: '', gestureIds: new Set<string>() }),
  }),
  getters: {
    overridesById(s): Map<string, Override> {
      const peers = useCrdtSession().remoteUsers
      const next = reuseOverrides(s.previous.overrides, mergeOverrides(peers, s.localPositions, s.localSizes))
      s.previous.overrides = next
      return next
    },
    remoteGestureIds(s): Set<string> {
      const out = new Set<string>()
      for (const p of useCrdtSession().remoteUsers) {
        for (const id of Object.keys(p.drag?.objects ?? {})) out.add(id)
        for (const id of Object.keys(p.resize?.objects ?? {})) out.add(id)
      }
      // The same set while the same records are in peers' hands, so pointer traffic redraws nothing.
      const key = [...out].sort().join(',')
      if (key === s.previous.gestureKey) return s.previous.gestureIds
      s.previous.gestureKey = key
      s.previous.gestureIds = out
      return out
    },
  },
  actions: {
    setLocalPositions(positions: Map<string, Point>) {
      this.localPositions = positions
      useCrdtSession().setLocalDrag(positions.size ? Object.fromEntries(positions) : null)
    },
    setLocalSizes(sizes: Map<string, { width: number; height: number }>) {
      this.localSizes = sizes
      useCrdtSession().setLocalResize(sizes.size ? Object.fromEntries(sizes) : null)
    },
    clearDrag() { this.localPositions = new Map(); useCrdtSession().setLocalDrag(null) },
    clearResize() { this.localSizes = new Map(); useCrdtSession().setLocalResize(null) },
  },
})
