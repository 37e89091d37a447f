// When the camera counts as at rest for what is drawn differently while it moves (the threads' stand-in, the
// backdrop's scaled tiles, records' growth held back). One figure for all, so that they swap back together.

/** How long (ms) the camera stands still before it is at rest: a wheel's gesture ends after a long frame, and a
 * zoom that goes on after such a pause is still one move. */
export const CAMERA_REST_MS = 400

/** A timer for the camera's rest: `arm` runs `fn` once the camera has rested (dropping what was armed before). */
export function restTimer() {
  let timer: ReturnType<typeof setTimeout> | null = null
  const cancel = () => { if (timer) clearTimeout(timer); timer = null }
  return {
    arm(fn: () => void) { cancel(); timer = setTimeout(() => { timer = null; fn() }, CAMERA_REST_MS) },
    cancel,
    get pending() { return timer !== null },
  }
}
