import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import {
  cameraArea, chaseStep, chaseTarget, clampViewport, easeOutCubic, flightPath, isFarMove, lerpViewport, minZoom,
  RECONCILE_MS, union, viewMatches, widenContent, type Bounds, type CameraArea, type Viewport,
} from '../lib/board/camera'
import { AnimationSlot, pageFrames, type CameraOwner, type Frames, type Step } from '../lib/board/animation'
import { prefersReducedMotion } from '../lib/platform'
import { useCrdtBoard } from './crdtBoard'

export type GestureName = 'pan' | 'wheel' | 'pinch' | 'drag' | 'resize' | 'marquee'
type View = { x: number; y: number; zoom: number }

/** Test seam: display frames and the motion preference. */
export const canvasEnv: { frames: () => Frames | null; reduced: () => boolean } = {
  frames: pageFrames,
  reduced: () => prefersReducedMotion(),
}

const FOLLOW_MAX_MS = 60000

export const useCanvas = defineStore('canvas', {
  state: () => ({
    viewport: { x: 0, y: 0, zoom: 1 } as Viewport,
    snapToGrid: true,
    selectedObjects: [] as string[],
    container: { width: 0, height: 0 },
    constraintContent: null as Bounds | null,
    /** Screen px of the container's top that the board's chrome covers. */
    chromeTop: 0,
    gestureActive: false,
    gestureHolds: [] as GestureName[],
    cameraOwner: null as CameraOwner | null,
    cameraTravelled: false,
    following: null as number | null,
    leaderView: null as View | null,
    slot: null as AnimationSlot | null,
    releaseTimer: null as ReturnType<typeof setTimeout> | null,
  }),
  getters: {
    cameraConstraint: (s): CameraArea | null => cameraArea(s.container.width, s.container.height, s.constraintContent, s.chromeTop),
    cameraMoving: (s) => (s.gestureActive || s.cameraOwner !== null) && s.cameraTravelled,
  },
  actions: {
    animations(): AnimationSlot {
      if (!this.slot) this.slot = markRaw(new AnimationSlot(() => canvasEnv.frames(), () => canvasEnv.reduced(), (o) => { this.cameraOwner = o })) as never
      return this.slot as unknown as AnimationSlot
    },
    minZoom() { return minZoom(this.cameraConstraint, this.container.width, this.container.height) },
    setViewport(v: Partial<Viewport>) {
      const next = { ...this.viewport, ...v }
      const top = this.cameraConstraint?.chromeTop ?? 0
      next.y = top > 0 ? Math.max(-top, next.y) : Math.max(0, next.y)
      const cur = this.viewport
      if (next.x === cur.x && next.y === cur.y && next.zoom === cur.zoom) return
      this.viewport = next
      this.cameraTravelled = true
    },
    /** Writes a viewport through the zoom limits and the area clamp. */
    applyViewport(v: Viewport, overscroll = false) {
      const { width: w, height: h } = this.container
      const area = this.cameraConstraint
      const zoom = Math.min(5, Math.max(this.minZoom(), v.zoom))
      this.setViewport(clampViewport({ ...v, zoom }, area, w, h, overscroll))
    },
    setChromeTop(px: number) {
      if (Math.abs(this.chromeTop - px) < 0.5) return
      this.chromeTop = px
      this.reconcileViewport()
    },
    setContainerSize(w: number, h: number) {
      if (this.container.width === w && this.container.height === h) return
      this.container = { width: w, height: h }
      this.reconcileViewport()
    },
    resetCameraConstraint(content: Bounds | null) {
      const { width: w, height: h } = this.container
      this.constraintContent = content && widenContent(content, w, h)
      this.reconcileViewport()
    },
    absorbContentBounds(content: Bounds | null) {
      if (!content) return
      const { width: w, height: h } = this.container
      const next = union(this.constraintContent, widenContent(content, w, h))!
      const c = this.constraintContent
      if (c && c.minX === next.minX && c.maxX === next.maxX && c.maxY === next.maxY) return
      this.constraintContent = next
      this.reconcileViewport()
    },
    growCameraConstraint(axis: 'x' | 'y', direction: -1 | 1): boolean {
      if (axis === 'y' && direction < 0) return false
      const area = this.cameraConstraint
      if (!area) return false
      const c = { ...(this.constraintContent ?? area) }
      if (axis === 'x' && direction < 0) c.minX = Math.min(c.minX, area.minX) - 1000
      else if (axis === 'x') c.maxX = Math.max(c.maxX, area.maxX) + 1000
      else c.maxY = Math.max(c.maxY, area.maxY) + 1000
      this.constraintContent = c
      return true
    },
    holdGesture(name: GestureName, on: boolean) {
      if (on) {
        if (!this.gestureHolds.includes(name)) this.gestureHolds = [...this.gestureHolds, name]
        if (!this.gestureActive) { this.gestureActive = true; this.cameraTravelled = false }
        return
      }
      if (!this.gestureHolds.includes(name)) return
      this.gestureHolds = this.gestureHolds.filter((g) => g !== name)
      if (this.gestureHolds.length > 0) return
      // A hold taken again in the same tick keeps the camera held.
      queueMicrotask(() => {
        if (this.gestureHolds.length > 0 || !this.gestureActive) return
        this.gestureActive = false
        this.reconcileViewport()
      })
    },
    runCameraAnimation(owner: CameraOwner, durationMs: number, step: Step, onDone?: () => void) {
      return this.animations().run(owner, durationMs, step, onDone)
    },
    stopCameraAnimation() { this.slot?.stop() },
    reconcileViewport() {
      if (this.gestureActive) return
      if (this.following !== null) { if (this.leaderView) this.chaseView(this.leaderView); return }
      const { width: w, height: h } = this.container
      const area = this.cameraConstraint
      if (!area || w <= 0 || h <= 0) return
      const from = { ...this.viewport }
      const zoom = Math.max(this.minZoom(), from.zoom)
      const to = clampViewport({ ...from, zoom }, area, w, h)
      if (Math.abs(to.x - from.x) < 0.5 && Math.abs(to.y - from.y) < 0.5 && Math.abs(to.zoom - from.zoom) < 0.000001) return
      this.runCameraAnimation('reconcile', RECONCILE_MS, (t) => { this.setViewport(lerpViewport(from, to, easeOutCubic(t))) })
    },

    follow(clientId: number) {
      this.stopCameraAnimation()
      this.leaderView = null
      this.following = clientId
    },
    unfollow(settle = true) {
      if (this.following === null) return
      this.following = null
      this.leaderView = null
      if (this.cameraOwner === 'follow') this.stopCameraAnimation()
      if (settle) this.reconcileViewport()
    },
    chaseView(view: View) {
      if (this.following === null) return
      this.leaderView = { ...view }
      const { width: w, height: h } = this.container
      if (this.gestureActive || this.cameraOwner === 'follow' || w <= 0 || h <= 0) return
      const target = chaseTarget(view, w, h)
      const from = { ...this.viewport }
      if (viewMatches(from, target)) return
      const flight = isFarMove(from, target, w, h) ? flightPath(from, target, w, h) : null
      if (flight) {
        this.runCameraAnimation('follow', flight.durationMs, (t) => { this.setViewport(flight.at(t)) },
          () => { if (this.leaderView) this.chaseView(this.leaderView) })
        return
      }
      this.runCameraAnimation('follow', FOLLOW_MAX_MS, (t, dt) => {
        const latest = this.leaderView
        if (!latest || this.following === null) return false
        const goal = chaseTarget(latest, this.container.width, this.container.height)
        if (t >= 1) { this.setViewport(goal); return false }
        const next = chaseStep(this.viewport, goal, dt, this.container.width, this.container.height)
        if (viewMatches(next, goal)) { this.setViewport(goal); return false }
        this.setViewport(next)
        return true
      })
    },

    selectObject(id: string, toggle = false) {
      if (useCrdtBoard().objectsById.get(id)?.type === 'folder') return
      if (!toggle) { this.selectedObjects = [id]; return }
      this.selectedObjects = this.selectedObjects.includes(id) ? this.selectedObjects.filter((s) => s !== id) : [...this.selectedObjects, id]
    },
    selectMany(ids: string[]) {
      const byId = useCrdtBoard().objectsById
      this.selectedObjects = ids.filter((id) => { const r = byId.get(id); return r && r.type !== 'folder' })
    },
    clearSelection() { if (this.selectedObjects.length) this.selectedObjects = [] },
  },
})
