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

/** Offsets up to this many board px either way are held by slides (a slide's time is its offset plus this). */
const REACH = 131072
const slides = new WeakMap<Element, { x: Animation; y: Animation }>()
let slidesWork: boolean | undefined
/** Two slides add up only where animations compose and `translate` is a property (older WebKit has neither). */
const canSlide = () => (slidesWork ??= typeof KeyframeEffect !== 'undefined' && 'composite' in KeyframeEffect.prototype
  && typeof CSS !== 'undefined' && CSS.supports('translate', '1px 1px'))

function slide(el: Element, at: (v: number) => string): Animation {
  const a = el.animate([{ translate: at(-REACH) }, { translate: at(REACH) }], { duration: 2 * REACH, fill: 'both', easing: 'linear', composite: 'add' })
  a.pause()
  return a
}

/** Whether holdOffset can draw an offset of (dx, dy). */
export const holdsOffset = (dx: number, dy: number) =>
  typeof Element !== 'undefined' && typeof Element.prototype.animate === 'function' && canSlide() && Math.abs(dx) <= REACH && Math.abs(dy) <= REACH

/**
 * Draws a record moved live by (dx, dy) board px from the place its style holds; false when it cannot (no composing
 * animations, or an offset beyond reach), and the style is then to take the live place. An inline change of place
 * restyles the element in full (its rules matched and every value worked out again) on each frame of a drag; the
 * offset is instead the time of two paused slides of `translate` (added to the element's own), and setting a time
 * is cheaper still than new keyframes. What reads the style sees the stored place; its box is where it is drawn.
 * `keep` keeps the slides at no offset (a holder that moves again soon: slides made anew change the page's layers).
 */
export function holdOffset(el: Element, dx: number, dy: number, keep = false): boolean {
  let s = slides.get(el)
  if ((!dx && !dy && !keep) || !holdsOffset(dx, dy)) {
    if (s) { s.x.cancel(); s.y.cancel(); slides.delete(el) }
    return !dx && !dy
  }
  if (!s || s.x.playState === 'idle' || s.y.playState === 'idle') {
    s?.x.cancel()
    s?.y.cancel()
    s = { x: slide(el, (v) => `${v}px 0`), y: slide(el, (v) => `0 ${v}px`) }
    slides.set(el, s)
  }
  s.x.currentTime = dx + REACH
  s.y.currentTime = dy + REACH
  return true
}

/** `v-held-transform="css"`: a component's moving part placed by holdTransform (keep transform out of its :style). */
export const vHeldTransform = {
  mounted(el: HTMLElement, b: { value: string }) { holdTransform(el, b.value) },
  updated(el: HTMLElement, b: { value: string; oldValue?: string }) { if (b.value !== b.oldValue) holdTransform(el, b.value) },
}

/** `v-held-offset="{ dx, dy }"`: an element drawn at an offset from its place by holdOffset (which must hold it). */
export const vHeldOffset = {
  mounted(el: Element, b: { value: { dx: number; dy: number; keep?: boolean } }) { holdOffset(el, b.value.dx, b.value.dy, b.value.keep) },
  updated(el: Element, b: { value: { dx: number; dy: number; keep?: boolean } }) { holdOffset(el, b.value.dx, b.value.dy, b.value.keep) },
}
