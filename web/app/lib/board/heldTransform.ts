// A transform that moves every frame, held by a paused animation as well as by the element's style.
//
// This Chromium takes a change of a script-set transform as a change of the page's structure and layerises the
// whole page again (milliseconds a frame with a board of records), while a change of an animated transform goes
// straight to the compositor. The inline style stays the value of record (what reads it sees the same); the
// animation only mirrors it. If the animation is cancelled from outside, the next move makes a new one.

const held = new WeakMap<Element, Animation>()

/** Sets el's transform, through a held animation where the browser has them. */
export function holdTransform(el: HTMLElement, transform: string) {
  el.style.transform = transform
  if (typeof el.animate !== 'function') return
  const frames = [{ transform }, { transform }]
  const a = held.get(el)
  if (a && a.playState !== 'idle' && a.effect instanceof KeyframeEffect) { a.effect.setKeyframes(frames); return }
  const next = el.animate(frames, { duration: 1, fill: 'both' })
  next.pause()
  held.set(el, next)
}

/** `v-held-transform="css"`: a component's moving part placed by holdTransform (keep transform out of its :style). */
export const vHeldTransform = {
  mounted(el: HTMLElement, b: { value: string }) { holdTransform(el, b.value) },
  updated(el: HTMLElement, b: { value: string; oldValue?: string }) { if (b.value !== b.oldValue) holdTransform(el, b.value) },
}
