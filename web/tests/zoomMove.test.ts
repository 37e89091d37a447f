import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, reactive } from 'vue'
import { useZoomMove } from '~/composables/board/useZoomMove'
import { CAMERA_REST_MS } from '~/lib/board/cameraRest'

// A camera driven step by step: 'start' / 'stop' a move, a number is a zoom, { x } a pan, 'wait N' lets N ms pass,
// { startAt } a first step that zooms and so starts the move (the camera's zoom changes, then it counts as moving);
// what the flag reads after each step.
type Step = 'start' | 'stop' | number | `wait ${number}` | { x: number } | { startAt: number }

async function drive(steps: Step[], below?: number, risingBelow?: number) {
  const canvas = reactive({ cameraMoving: false, viewport: { x: 0, y: 0, zoom: 0.4 } })
  const scope = effectScope()
  const on = scope.run(() => useZoomMove(canvas, below, risingBelow))!
  const seen: boolean[] = []
  for (const s of steps) {
    if (s === 'start') canvas.cameraMoving = true
    else if (s === 'stop') canvas.cameraMoving = false
    else if (typeof s === 'number') canvas.viewport = { ...canvas.viewport, zoom: s }
    else if (typeof s === 'object' && 'startAt' in s) { canvas.viewport = { ...canvas.viewport, zoom: s.startAt }; canvas.cameraMoving = true }
    else if (typeof s === 'object') canvas.viewport = { ...canvas.viewport, x: s.x }
    else vi.advanceTimersByTime(Number(s.slice(5)))
    await nextTick()
    seen.push(on.value)
  }
  scope.stop()
  return seen
}

describe('useZoomMove', () => {
  beforeEach(() => { vi.useFakeTimers() })
  afterEach(() => { vi.useRealTimers() })

  const cases: [string, Step[], boolean[], number?, number?][] = [
    ['a pan alone', ['start', { x: 10 }, { x: 20 }, 'stop', `wait ${CAMERA_REST_MS}`], [false, false, false, false, false]],
    ['a zoom, then its rest', ['start', 0.37, 0.34, 'stop', `wait ${CAMERA_REST_MS - 1}`, 'wait 1'], [false, true, true, true, true, false]],
    // A wheel's gesture that pauses and goes on within the rest is one zoom: no swap back in between.
    ['a zoom paused within the rest', ['start', 0.37, 'stop', `wait ${CAMERA_REST_MS - 50}`, 'start', 0.35, 'stop', `wait ${CAMERA_REST_MS - 50}`, 'wait 50'],
      [false, true, true, true, true, true, true, true, false]],
    ['a pan after a zoom keeps it until the rest', ['start', 0.37, 'stop', 'start', { x: 5 }, 'stop', `wait ${CAMERA_REST_MS}`], [false, true, true, true, true, true, false]],
    // The move's first step is a zoom already: the layer swaps in the first frame, not the second.
    ['a zoom from its first step', [{ startAt: 0.37 }, 0.34, 'stop', `wait ${CAMERA_REST_MS}`], [true, true, true, false]],
    ['a pan whose first step follows a zoom set at rest', [0.3, { x: 5 }, 'start', { x: 10 }, 'stop'], [false, false, false, false, false]],
    ['a zoom set while the camera rests', [0.3, `wait ${CAMERA_REST_MS}`], [false, false]],
    ['below a bound: not until the zoom falls under it', ['start', 0.3, 0.25, 0.23, 'stop', `wait ${CAMERA_REST_MS}`], [false, false, false, true, true, false], 0.24],
    // Between the two bounds only a zoom out counts; below the lower one a zoom in does as well.
    ['between the bounds, a zoom out', ['start', 0.38, 'stop', `wait ${CAMERA_REST_MS}`], [false, true, true, false], 0.5, 0.24],
    ['between the bounds, a zoom in', ['start', 0.43, 0.47, 0.52, 0.45, 'stop', `wait ${CAMERA_REST_MS}`], [false, false, false, false, false, false, false], 0.5, 0.24],
    ['a zoom in that turns back out below its start', ['start', 0.43, 0.41, 0.39, 'stop'], [false, false, false, true, true], 0.5, 0.24],
    ['below the lower bound, a zoom in', [0.12, 'start', 0.13, 0.14, 'stop', `wait ${CAMERA_REST_MS}`], [false, false, true, true, true, false], 0.5, 0.24],
  ]
  it.each(cases)('%s', async (_name, steps, want, below, risingBelow) => {
    expect(await drive(steps, below, risingBelow)).toEqual(want)
  })
})
