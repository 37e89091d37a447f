export const KEYBOARD_PROXY_MS = 1500

/**
 * A touch device opens its on-screen keyboard only for a field focused inside the gesture, and the real field
 * mounts a moment later; a hidden stand-in takes the focus now and hands it over.
 */
export function keyboardProxy(point: { x: number; y: number }, doc: Document = document): void {
  const area = doc.createElement('textarea')
  area.setAttribute('aria-hidden', 'true')
  area.tabIndex = -1
  Object.assign(area.style, {
    position: 'fixed', left: `${point.x}px`, top: `${point.y}px`, width: '1px', height: '1px',
    opacity: '0.01', fontSize: '16px', zIndex: '-1', pointerEvents: 'none', padding: '0', border: '0', resize: 'none',
  })
  doc.body.appendChild(area)
  area.focus({ preventScroll: true })
  let timer: ReturnType<typeof setTimeout> | undefined
  const remove = () => {
    clearTimeout(timer)
    doc.removeEventListener('focusin', onFocus, true)
    area.remove()
  }
  const onFocus = (e: Event) => { if (e.target !== area) remove() }
  doc.addEventListener('focusin', onFocus, true)
  timer = setTimeout(remove, KEYBOARD_PROXY_MS)
}

