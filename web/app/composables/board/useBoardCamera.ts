// The camera's side of the board view: the world layer's transform, the published view, following, the first
// framing, frame all, search framing, the wheel and the browser's own pinch gestures.
import { computed, onBeforeUnmount, onMounted, watch, type Ref } from 'vue'
import { contentBounds, frameInsets, worldTransform, isTrackpadPinch, normalizeWheel, publishedView, WHEEL_HOLD_MS, type Bounds } from '~/lib/board/camera'
import { holdTransform } from '~/lib/board/heldTransform'
import type { Point } from '~/lib/board/manipulate'
import type { BoardRecord } from '~/lib/board/records'
import { SEARCH_FRAME_MS, SEARCH_INSETS, SearchFraming } from '~/lib/board/searchFraming'
import type { BoardViewContext } from './boardViewContext'

export function useBoardCamera(ctx: BoardViewContext, world: Ref<HTMLElement | null>, opening: { status: () => string; framed: Ref<boolean>; userMoved: Ref<boolean> }) {
  const { canvas, board, session, camera, root } = ctx
  const place = () => { if (world.value) holdTransform(world.value, worldTransform(canvas.viewport)) }
  watch(() => [canvas.viewport.x, canvas.viewport.y, canvas.viewport.zoom] as const, place, { flush: 'sync' })
  watch(() => board.objects, (list) => canvas.absorbContentBounds(contentBounds(list)))

  const peers = computed(() => session.remoteUsers)
  const leader = computed(() => (canvas.following === null ? null : peers.value.find((p) => p.clientId === canvas.following) ?? null))
  watch(() => [canvas.viewport, canvas.container.width, canvas.container.height, session.awareness] as const, () => {
    session.setLocalView(publishedView(canvas.viewport, canvas.container.width, canvas.container.height))
  }, { immediate: true })
  watch(() => leader.value?.view, (view) => {
    if (canvas.following === null) return
    if (!view) canvas.unfollow(true)
    else canvas.chaseView(view)
  })
  watch(() => canvas.selectedObjects, (ids) => session.setLocalSelection(ids))

  /** How far the board's chrome (toolbar and chips) reaches down into the board. */
  function overlayDepth() {
    const r = root.value?.getBoundingClientRect()
    if (!r) return 0
    let depth = 0
    for (const el of document.querySelectorAll('[data-board-chrome]')) depth = Math.max(depth, el.getBoundingClientRect().bottom - r.top)
    return Math.max(0, depth)
  }
  const insets = (base: number) => frameInsets(base, overlayDepth(), canvas.container.width, canvas.container.height)

  function tryFirstFraming() {
    if (opening.framed.value) return
    const s = opening.status()
    if (s !== 'ready' && s !== 'error') return
    const { width: w, height: h } = canvas.container
    if (w <= 0 || h <= 0 || board.objects.length === 0) return
    opening.framed.value = true
    if (opening.userMoved.value || canvas.following !== null) return
    const b = contentBounds(board.objects)!
    canvas.resetCameraConstraint(b)
    if (board.objects.length === 1 && board.objects[0]!.type === 'folder') { camera.positionLeftAligned(b, w, h); return }
    camera.zoomToFit(b, w, h, { insets: insets(80), mode: 'scale-down' })
  }
  watch(() => [opening.status(), canvas.container.width, canvas.container.height, board.objects.length], tryFirstFraming)

  const search = new SearchFraming({
    viewport: () => canvas.viewport,
    size: () => canvas.container,
    held: () => canvas.gestureActive,
    bounds: (ids) => contentBounds(ids.map((id) => board.objectsById.get(id)).filter((r): r is BoardRecord => !!r)),
    fit: (b, maxZoom) => camera.animateToFit(b, canvas.container.width, canvas.container.height, { insets: insets(SEARCH_INSETS), mode: 'scale-down', maxZoom, durationMs: SEARCH_FRAME_MS }),
    restore: (v) => camera.animateTo(v, SEARCH_FRAME_MS),
    timers: { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
  })
  /** The user acted on the camera: the first framing is given up and a search will not move it back. */
  function markUserMoved() { opening.userMoved.value = true; search.userMoved() }
  function frameSearch(query: string, matchIds: readonly string[]) { search.update(query, matchIds) }

  /** Frame all records, animated. */
  function frameAll() {
    const b: Bounds | null = contentBounds(board.objects)
    const { width: w, height: h } = canvas.container
    if (!b) return
    canvas.resetCameraConstraint(b)
    search.userMoved()
    camera.animateToFit(b, w, h, { insets: insets(80), mode: 'scale-down', durationMs: 300 })
  }

  // ---- wheel and the browser's own pinch ----
  let wheelTimer: ReturnType<typeof setTimeout> | null = null
  let nativeGesture: { zoom: number; anchor: Point } | null = null
  function holdWheel() {
    canvas.holdGesture('wheel', true)
    if (wheelTimer) clearTimeout(wheelTimer)
    wheelTimer = setTimeout(() => { wheelTimer = null; canvas.holdGesture('wheel', false) }, WHEEL_HOLD_MS)
  }
  function onWheel(e: WheelEvent) {
    e.preventDefault()
    const pinchWheel = isTrackpadPinch(e)
    if (pinchWheel && nativeGesture) return
    holdWheel()
    markUserMoved()
    const { dx, dy } = normalizeWheel(e)
    if (e.ctrlKey || e.metaKey) { const p = ctx.local(e); camera.zoomAt(p.x, p.y, dy, pinchWheel) } else camera.panByWheel(dx, dy)
  }
  type GestureEvt = Event & { scale?: number; clientX?: number; clientY?: number }
  const gesturePoint = (e: GestureEvt): Point | null => {
    const r = root.value?.getBoundingClientRect()
    if (!r) return null
    return e.clientX !== undefined ? { x: e.clientX - r.left, y: e.clientY! - r.top } : { x: r.width / 2, y: r.height / 2 }
  }
  function onGestureStart(e: GestureEvt) {
    e.preventDefault()
    const p = gesturePoint(e)
    if (p) nativeGesture = { zoom: canvas.viewport.zoom, anchor: ctx.boardPoint(p) }
  }
  function onGestureChange(e: GestureEvt) {
    e.preventDefault()
    if (!nativeGesture || !(e.scale! > 0)) return
    holdWheel()
    markUserMoved()
    const p = gesturePoint(e)
    if (p) camera.pinchTo(nativeGesture.anchor, p, e.scale!, nativeGesture.zoom)
  }
  function onGestureEnd() { nativeGesture = null }

  // The chrome's depth keeps the camera's top clear of it; it changes when the bar wraps or the window turns.
  let chromeObserver: ResizeObserver | null = null
  let chromeFrame = 0
  const measureChrome = () => canvas.setChromeTop(overlayDepth())
  function watchChrome() {
    chromeObserver?.disconnect()
    chromeObserver = new ResizeObserver(() => { measureChrome(); tryFirstFraming() })
    for (const el of document.querySelectorAll('[data-board-chrome]')) chromeObserver.observe(el)
    measureChrome()
  }

  onMounted(() => {
    place()
    watchChrome()
    // The page draws its chrome beside the board: look again once it is on the page.
    chromeFrame = requestAnimationFrame(watchChrome)
    root.value!.addEventListener('wheel', onWheel, { passive: false })
    document.addEventListener('gesturestart', onGestureStart as EventListener, { passive: false })
    document.addEventListener('gesturechange', onGestureChange as EventListener, { passive: false })
    document.addEventListener('gestureend', onGestureEnd as EventListener)
  })
  onBeforeUnmount(() => {
    cancelAnimationFrame(chromeFrame)
    chromeObserver?.disconnect()
    canvas.setChromeTop(0)
    if (wheelTimer) clearTimeout(wheelTimer)
    search.dispose()
    canvas.stopCameraAnimation()
    canvas.unfollow(false)
    root.value?.removeEventListener('wheel', onWheel)
    document.removeEventListener('gesturestart', onGestureStart as EventListener)
    document.removeEventListener('gesturechange', onGestureChange as EventListener)
    document.removeEventListener('gestureend', onGestureEnd as EventListener)
  })

  return { peers, leader, markUserMoved, frameSearch, frameAll, tryFirstFraming }
}
