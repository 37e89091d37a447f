// Panning, wheel, pinch and framing: the camera operations the board view drives.
import {
  ANIMATE_MS, clampViewport, clampZoom, coastStep, easeInOutCubic, fitViewport, flightPath, isFarMove, leftAligned, lerpViewport,
  pinchTo, releaseVelocity, smoothVelocity, wheelZoom, zoomAround, type Bounds, type FitOptions, type Viewport,
} from './camera'
import type { CameraOwner } from './animation'
import type { Step } from './animation'

export interface CameraStore {
  viewport: Viewport
  container: { width: number; height: number }
  cameraConstraint: Bounds | null
  following: number | null
  cameraOwner: CameraOwner | null
  setViewport(v: Partial<Viewport>): void
  holdGesture(name: 'pan' | 'wheel' | 'pinch', on: boolean): void
  runCameraAnimation(owner: CameraOwner, ms: number, step: Step, done?: () => void): boolean
  stopCameraAnimation(): void
  reconcileViewport(): void
  unfollow(settle?: boolean): void
  minZoom(): number
}

export const COAST_MS = 1500

export class CameraController {
  isPanning = false
  private panFrom = { x: 0, y: 0 }
  private panTime = 0
  private velocity = { x: 0, y: 0 }

  constructor(private readonly store: CameraStore, private readonly now: () => number = () => performance.now(), private readonly reduced: () => boolean = () => false) {}

  get viewport() { return this.store.viewport }

  private write(v: Viewport, overscroll: boolean) {
    const { width: w, height: h } = this.store.container
    const zoom = Math.min(5, Math.max(this.store.minZoom(), v.zoom))
    this.store.setViewport(clampViewport({ ...v, zoom }, this.store.cameraConstraint, w, h, overscroll))
  }

  private userMove() { this.store.unfollow(false) }

  startPan(cx: number, cy: number) {
    this.userMove()
    this.store.stopCameraAnimation()
    this.store.holdGesture('pan', true)
    this.isPanning = true
    this.panFrom = { x: cx, y: cy }
    this.panTime = this.now()
    this.velocity = { x: 0, y: 0 }
  }

  updatePan(cx: number, cy: number) {
    if (!this.isPanning) return
    const t = this.now()
    const moved = { x: cx - this.panFrom.x, y: cy - this.panFrom.y }
    this.velocity = smoothVelocity(this.velocity, moved, t - this.panTime)
    this.panFrom = { x: cx, y: cy }
    this.panTime = t
    const v = this.store.viewport
    this.write({ x: v.x - moved.x, y: v.y - moved.y, zoom: v.zoom }, true)
  }

  endPan(coast = false) {
    if (!this.isPanning) return
    this.isPanning = false
    const release = coast && !this.reduced() ? releaseVelocity(this.velocity, this.now() - this.panTime) : null
    this.store.holdGesture('pan', false)
    if (release) this.coast(release)
  }

  private coast(v0: { x: number; y: number }) {
    let v = v0
    this.store.runCameraAnimation('coast', COAST_MS, (_t, dt) => {
      if (dt <= 0) return true
      const { width: w, height: h } = this.store.container
      const cur = this.store.viewport
      const inside = clampViewport(cur, this.store.cameraConstraint, w, h)
      const out = Math.abs(inside.x - cur.x) > 0.5 || Math.abs(inside.y - cur.y) > 0.5
      const step = coastStep(v, dt, out)
      v = step.velocity
      const before = { ...cur }
      this.write({ x: cur.x - step.dx, y: cur.y - step.dy, zoom: cur.zoom }, true)
      const after = this.store.viewport
      const stuck = Math.hypot(step.dx, step.dy) > 0.001 && after.x === before.x && after.y === before.y
      return Math.hypot(v.x, v.y) >= 0.01 && !stuck
    }, () => this.store.reconcileViewport())
  }

  /** Answers whether the camera moved. */
  panBy(dx: number, dy: number, overscroll = false): boolean {
    this.userMove()
    const v = this.store.viewport
    this.write({ x: v.x + dx, y: v.y + dy, zoom: v.zoom }, overscroll)
    const n = this.store.viewport
    return Math.abs(n.x - v.x) > 0.000001 || Math.abs(n.y - v.y) > 0.000001
  }

  panByWheel(dx: number, dy: number) { this.store.stopCameraAnimation(); this.panBy(dx, dy, true) }

  zoomAt(sx: number, sy: number, deltaY: number, pinch: boolean) {
    this.userMove()
    this.store.stopCameraAnimation()
    const v = this.store.viewport
    const { width: w, height: h } = this.store.container
    const zoom = clampZoom(wheelZoom(v.zoom, deltaY, pinch), this.store.cameraConstraint, w, h)
    this.write(zoomAround(v, sx, sy, zoom), false)
  }

  pinchTo(anchor: { x: number; y: number }, screen: { x: number; y: number }, scale: number, startZoom: number) {
    this.userMove()
    const { width: w, height: h } = this.store.container
    this.write(pinchTo(anchor, screen, scale, startZoom, this.store.cameraConstraint, w, h), true)
  }

  zoomToFit(b: Bounds, w: number, h: number, opts: FitOptions = {}) {
    this.userMove()
    const v = fitViewport(b, w, h, this.store.viewport, this.store.cameraConstraint, opts)
    if (v) { this.store.stopCameraAnimation(); this.write(v, false) }
  }

  positionLeftAligned(b: Bounds, w: number, h: number, inset = 80) {
    this.userMove()
    const v = leftAligned(b, w, h, this.store.cameraConstraint, inset)
    if (v) { this.store.stopCameraAnimation(); this.write(v, false) }
  }

  animateToFit(b: Bounds, w: number, h: number, opts: FitOptions = {}) {
    const v = fitViewport(b, w, h, this.store.viewport, this.store.cameraConstraint, opts)
    if (v) this.animateTo(v, opts.durationMs ?? ANIMATE_MS)
  }

  animateTo(target: Viewport, durationMs = ANIMATE_MS) {
    this.userMove()
    const from = { ...this.store.viewport }
    const { width: w, height: h } = this.store.container
    const flight = isFarMove(from, target, w, h) ? flightPath(from, target, w, h) : null
    if (flight) {
      this.store.runCameraAnimation('frame', flight.durationMs, (t) => { this.write(flight.at(t), false) })
      return
    }
    this.store.runCameraAnimation('frame', durationMs, (t) => { this.write(lerpViewport(from, target, easeInOutCubic(t)), false) })
  }

  stopAnimation() { this.store.stopCameraAnimation() }
}
