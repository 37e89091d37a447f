import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { effectScope, nextTick, reactive } from 'vue'
import { useRescaling } from '~/composables/board/useRescaling'

// Display frames by hand: what is asked for runs when a step says 'frame'.
let frames: FrameRequestCallback[] = []
const raf = globalThis.requestAnimationFrame
const caf = globalThis.cancelAnimationFrame
beforeEach(() => {
  frames = []
  globalThis.requestAnimationFrame = (cb) => frames.push(cb)
  globalThis.cancelAnimationFrame = (id) => { frames[id - 1] = () => {} }
})
afterEach(() => { globalThis.requestAnimationFrame = raf; globalThis.cancelAnimationFrame = caf })

// A step: a zoom, 'on' / 'off' for the active flag, or 'frame'; the hint is read after each.
type Step = number | 'on' | 'off' | 'frame'
async function drive(steps: Step[], zoom = 0.23, active = false) {
  const s = reactive({ zoom, active })
  const scope = effectScope()
  const hint = scope.run(() => useRescaling(() => s.zoom, () => s.active))!
  const seen: boolean[] = []
  for (const step of steps) {
    if (step === 'on' || step === 'off') s.active = step === 'on'
    else if (step === 'frame') { const due = frames; frames = []; for (const cb of due) cb(0) }
    else s.zoom = step
    await nextTick()
    seen.push(hint.value)
  }
  scope.stop()
  return seen
}

describe('useRescaling', () => {
  const cases: [string, Step[], boolean[]][] = [
    ['turning on hints for two frames', ['on', 'frame', 'frame', 'frame'], [true, true, false, false]],
    ['a zoom falling less than half keeps the scale', ['on', 'frame', 'frame', 0.2, 0.15, 0.116], [true, true, false, false, false, false]],
    ['falling below half hints again', ['on', 'frame', 'frame', 0.2, 0.11, 'frame', 'frame', 0.06, 'frame'], [true, true, false, false, true, true, false, false, false]],
    // Zooming in, the browser rasters the layer again by itself; half is then counted from the highest zoom.
    ['a rising zoom never hints; half counts from its top', ['on', 'frame', 'frame', 0.4, 0.21, 0.19], [true, true, false, false, false, true]],
    ['while off, nothing', [0.1, 0.04, 'frame', 0.01], [false, false, false, false]],
    ['off, then on again at a new zoom', ['on', 'frame', 'frame', 'off', 0.1, 'on', 'frame', 'frame', 0.06], [true, true, false, false, false, true, true, false, false]],
  ]
  it.each(cases)('%s', async (_name, steps, want) => {
    expect(await drive(steps)).toEqual(want)
  })
})
