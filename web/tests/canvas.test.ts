import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { canvasEnv, useCanvas } from '../app/stores/canvas'
import { AnimationSlot } from '../app/lib/board/animation'
import { PointerGesture } from '../app/lib/board/pointerGesture'
import { CameraController } from '../app/lib/board/cameraController'

/** Display frames driven by the test: each flush runs one frame at the given time. */
function manualFrames() {
  let queue: ((t: number) => void)[] = []
  let now = 0
  return {
    frames: { request: (cb: (t: number) => void) => { queue.push(cb); return queue.length }, cancel: () => { queue = [] } },
    run(ms: number, step = 16) {
      for (let t = 0; t < ms; t += step) { const q = queue; queue = []; now += step; for (const cb of q) cb(now) }
    },
    get pending() { return queue.length },
  }
}

let clock: ReturnType<typeof manualFrames>
beforeEach(() => {
  setActivePinia(createPinia())
  clock = manualFrames()
  canvasEnv.frames = () => clock.frames
  canvasEnv.reduced = () => false
})
const tick = () => new Promise<void>((ok) => queueMicrotask(ok))

describe('the animation slot', () => {
  it('a higher rank refuses a reconcile; a newer frame replaces a frame without its end action', () => {
    const slot = new AnimationSlot(() => clock.frames, () => false)
    const done: string[] = []
    expect(slot.run('frame', 100, () => {}, () => done.push('first'))).toBe(true)
    expect(slot.run('reconcile', 100, () => {}, () => done.push('reconcile'))).toBe(false)
    expect(slot.run('follow', 100, () => {}, () => done.push('second'))).toBe(true)
    clock.run(200)
    expect(done).toEqual(['second'])
    expect(slot.owner).toBeNull()
  })

  it('with reduced motion it jumps to the end at once', () => {
    const slot = new AnimationSlot(() => clock.frames, () => true)
    const ts: number[] = []
    slot.run('frame', 300, (t) => { ts.push(t) }, () => ts.push(-1))
    expect(ts).toEqual([1, -1])
  })
})

describe('canvas camera', () => {
  it('y never goes negative and travelling is noted', () => {
    const c = useCanvas()
    c.setViewport({ y: -40, x: 5 })
    expect(c.viewport).toEqual({ x: 5, y: 0, zoom: 1 })
    expect(c.cameraTravelled).toBe(true)
  })

  it('after a gesture lets go the camera eases back into its area in 220 ms', async () => {
    const c = useCanvas()
    c.setContainerSize(800, 600)
    c.holdGesture('pan', true)
    c.setViewport({ x: -700 })
    c.holdGesture('pan', false)
    await tick()
    expect(c.cameraOwner).toBe('reconcile')
    clock.run(240)
    expect(c.viewport.x).toBeCloseTo(-600, 6)
    expect(c.cameraOwner).toBeNull()
  })

  it('a hold taken again in the same tick keeps the camera held', async () => {
    const c = useCanvas()
    c.setContainerSize(800, 600)
    c.holdGesture('pan', true)
    c.setViewport({ x: -700 })
    c.holdGesture('pan', false)
    c.holdGesture('drag', true)
    await tick()
    expect(c.gestureActive).toBe(true)
    expect(c.cameraOwner).toBeNull()
  })

  it('grows its area sideways and downward, never upward', () => {
    const c = useCanvas()
    c.setContainerSize(800, 600)
    const before = c.cameraConstraint!
    expect(c.growCameraConstraint('y', -1)).toBe(false)
    expect(c.growCameraConstraint('x', 1)).toBe(true)
    expect(c.cameraConstraint!.maxX).toBe(before.maxX + 1000)
    expect(c.growCameraConstraint('y', 1)).toBe(true)
    expect(c.cameraConstraint!.maxY).toBe(before.maxY + 1000)
  })
})

describe('following', () => {
  it('flies to a far leader, then glides after it, and stops when the user pans', () => {
    const c = useCanvas()
    c.setContainerSize(1000, 800)
    c.resetCameraConstraint({ minX: 0, minY: 0, maxX: 10000, maxY: 10000 })
    c.follow(7)
    c.chaseView({ x: 5000, y: 3000, zoom: 2 })
    expect(c.cameraOwner).toBe('follow')
    clock.run(700)
    expect(c.viewport.zoom).toBeCloseTo(2, 6)
    expect((c.viewport.x + 500) / 2).toBeCloseTo(5000, 3)
    c.chaseView({ x: 5100, y: 3000, zoom: 2 })
    clock.run(2000)
    expect((c.viewport.x + 500) / 2).toBeCloseTo(5100, 1)
    const cam = new CameraController(c, () => 0)
    cam.startPan(0, 0)
    expect(c.following).toBeNull()
  })

  it('unfollow with settling eases back into the own area', () => {
    const c = useCanvas()
    c.setContainerSize(800, 600)
    c.follow(3)
    c.setViewport({ x: 5000 })
    c.unfollow(true)
    clock.run(300)
    expect(c.viewport.x).toBeLessThanOrEqual(1200 - 800 + 0.5)
  })
})

describe('a pressed gesture', () => {
  it('goes live past its threshold, maps through the camera, commits once', () => {
    const held: string[] = []
    let v = { x: 0, y: 0, zoom: 2 }
    const moves: [number, number][] = []
    let commits = 0
    let clears = 0
    const g = new PointerGesture('drag', { viewport: () => v, hold: (n, on) => held.push(`${n}:${on}`) }, {
      move: (_b, d) => moves.push([d.x, d.y]), commit: () => commits++, clear: () => clears++,
    })
    g.start(100, 100, 3)
    g.update(102, 100)
    expect(g.live).toBe(false)
    g.update(104, 100)
    expect(g.live).toBe(true)
    expect(moves).toEqual([[2, 0]])
    v = { x: 20, y: 0, zoom: 2 }
    g.replay()
    expect(moves[1]).toEqual([12, 0])
    expect(g.end()).toBe(true)
    expect([commits, clears]).toEqual([1, 1])
    expect(held).toEqual(['drag:true', 'drag:false'])
    g.start(0, 0, 3)
    expect(g.cancel()).toBe(false)
    expect(commits).toBe(1)
  })
})
