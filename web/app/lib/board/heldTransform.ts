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
  holdAnimated(el, transform)
}

/** Draws el with this transform over its style's, or as its style has it again with null. */
function holdAnimated(el: HTMLElement, transform: string | null) {
  const a = held.get(el)
  if (transform === null) {
    a?.cancel()
    held.delete(el)
    return
  }
  if (typeof el.animate !== 'function') return
  const frames = [{ transform }, { transform }]
  if (a && a.playState !== 'idle' && a.effect instanceof KeyframeEffect) { a.effect.setKeyframes(frames); return }
  const next = el.animate(frames, { duration: 1, fill: 'both' })
  next.pause()
  held.set(el, next)
}

/**
 * Draws a record moved live by (dx, dy) board px from the place its style holds, before its own transform (its
 * rotation and scale, or none). An inline change of place restyles the element in full (its rules matched and every
 * value worked out again) on each frame of a drag; a change of the held animation only applies the animated value.
 * What reads the style sees the stored place; what reads the box sees where the record is drawn.
 */
export function holdOffset(el: HTMLElement, dx: number, dy: number, own?: string) {
  holdAnimated(el, dx || dy ? `translate(${dx}px, ${dy}px)${own ? ` ${own}` : ''}` : null)
}

/** `v-held-transform="css"`: a component's moving part placed by holdTransform (keep transform out of its :style). */
export const vHeldTransform = {
  mounted(el: HTMLElement, b: { value: string }) { holdTransform(el, b.value) },
  updated(el: HTMLElement, b: { value: string; oldValue?: string }) { if (b.value !== b.oldValue) holdTransform(el, b.value) },
}
