// Every pointer, context-menu, double-click and key event on the board, turned into the board's gestures. The
// order in which a press is read lives in lib/board/pressRoute; this carries the chosen actions out.
import { onBeforeUnmount, provide, ref, type Ref } from 'vue'
import { snapPosition, toScreen } from '~/lib/board/camera'
import { EdgeAutoPan } from '~/lib/board/edgeAutoPan'
import { pageFrames } from '~/lib/board/animation'
import { PointerGesture } from '~/lib/board/pointerGesture'
import { dragPositions, FLAT_TAP_SLOP, marqueeHits, rectOf, resizeBox, slopFor, DRAG_SLOP, RESIZE_SLOP, type Point } from '~/lib/board/manipulate'
import { mayTie, nearestTopPin, pinPosition, pinUnderPoint, recordCentre } from '~/lib/board/threadGeometry'
import { RECORD_EVENTS } from '~/lib/board/recordEvents'
import { recordKinds } from '~/lib/board/kinds'
import { contextMenuOpens, ELEMENT_SELECTOR, routeEscape, routeKey, routePress } from '~/lib/board/pressRoute'
import { DoubleTapDetector, LongPress, PressTracker, isTouchLike, syntheticDoubleClick, TOUCH_SLOP } from '~/lib/gestures'
import { isEditable, type BoardViewContext } from './boardViewContext'
import type { DrawnRecords } from './useDrawnRecords'
import type { ThreadLayers } from './useThreadLayers'
import type { Placing } from './usePlacing'

const onFarCanvas = (t: EventTarget | null) => !!(t as Element | null)?.closest?.('[data-far-canvas]')
// Presses on a record's own fields and buttons are theirs: they never count towards a double tap.
const isControl = (t: EventTarget | null) => !!(t as Element | null)?.closest?.('input, textarea, select, button, a, [contenteditable="true"], [data-pin], [data-grip]')

export function useBoardPointer(ctx: BoardViewContext, parts: {
  drawn: DrawnRecords
  threads: ThreadLayers
  placing: Placing
  markUserMoved: () => void
  lastPointer: Ref<Point | null>
  /** The record painted on the far canvas under a client point, if any. */
  farAt?: (e: { clientX: number; clientY: number }) => string | null
}) {
  const { canvas, ui, board, session, ephemeral, camera, coarse, root } = ctx
  const { drawn, threads, placing, markUserMoved, lastPointer } = parts
  const { menu, ghost } = placing
  // A record far out may be painted on the far canvas rather than be an element of its own.
  const recordIdOf = (t: EventTarget | null, e?: { clientX: number; clientY: number }) =>
    (t as Element | null)?.closest?.('[data-board-record]')?.getAttribute('data-record-id') ?? (e && onFarCanvas(t) ? parts.farAt?.(e) ?? null : null)
  const isOnElement = (t: EventTarget | null, e?: { clientX: number; clientY: number }) =>
    !!(t as Element | null)?.closest?.(ELEMENT_SELECTOR) || (!!e && onFarCanvas(t) && !!parts.farAt?.(e))

  const active = new Map<number, Point>()
  let pinch: { ids: [number, number]; dist: number; zoom: number; anchor: Point } | null = null
  let lastPointerType = 'mouse'
  const localPointer = ref<Point | null>(null)
  const marquee = ref<{ a: Point; b: Point } | null>(null)
  const cork = new PressTracker(TOUCH_SLOP)
  const placingTap = new PressTracker(TOUCH_SLOP)
  const mapPress = new PressTracker(TOUCH_SLOP)
  const flatTap = new PressTracker((t) => slopFor(FLAT_TAP_SLOP, t))
  const recordTap = new PressTracker(TOUCH_SLOP)
  const doubleTaps = new DoubleTapDetector()
  const corkHold = new LongPress()
  const recordHold = new LongPress()
  const threadHold = new LongPress()
  let pinStroke: { pointerId: number; moved: boolean; start: Point } | null = null

  const hold = (name: string, on: boolean) => canvas.holdGesture(name as 'drag', on)
  const gestureHost = { viewport: () => canvas.viewport, hold }
  const endPinch = () => { if (pinch) { pinch = null; canvas.holdGesture('pinch', false) } }
  const dropPresses = (pointerId?: number) => {
    for (const t of [cork, placingTap, mapPress, flatTap, recordTap, corkHold, recordHold, threadHold]) t.drop(pointerId)
  }

  // ---- gestures ----
  let dragStarts = new Map<string, Point>()
  let dragGrabbed = ''
  const drag = new PointerGesture('drag', gestureHost, {
    onLive: () => { board.bringObjectToFront(dragGrabbed); recordHold.drop() },
    move: (_b, d) => ephemeral.setLocalPositions(dragPositions(dragStarts, dragGrabbed, d.x, d.y, canvas.snapToGrid)),
    commit: () => {
      const moved = ephemeral.localPositions
      if (moved.size) board.updateObjects([...moved].map(([id, p]) => [id, { x: p.x, y: p.y }]))
    },
    clear: () => { ephemeral.clearDrag(); edge.stop() },
  })
  function startDrag(id: string, p: Point, threshold: number) {
    const r = board.objectsById.get(id)
    if (!r || r.type === 'folder') return
    const ids = canvas.selectedObjects.includes(id) ? canvas.selectedObjects : [id]
    dragStarts = new Map()
    for (const m of ids) {
      const rec = board.objectsById.get(m)
      if (rec && rec.type !== 'folder') dragStarts.set(m, { x: rec.x, y: rec.y })
    }
    dragGrabbed = id
    drag.start(p.x, p.y, threshold)
  }

  let resizeId = ''
  let resizeStartSize = { width: 0, height: 0 }
  const resize = new PointerGesture('resize', gestureHost, {
    onLive: () => recordHold.drop(),
    move: (_b, d) => {
      const r = board.objectsById.get(resizeId)
      if (!r) return
      ephemeral.setLocalSizes(new Map([[resizeId, resizeBox(r, resizeStartSize, d.x, d.y, canvas.snapToGrid)]]))
    },
    commit: () => {
      const s = ephemeral.localSizes.get(resizeId)
      if (s) board.updateObject(resizeId, { width: s.width, height: s.height })
    },
    clear: () => { ephemeral.clearResize(); edge.stop() },
  })

  const marqueeGesture = new PointerGesture('marquee', gestureHost, {
    move: (b) => { if (marquee.value) marquee.value = { a: marquee.value.a, b } },
    commit: () => { const m = marquee.value; if (m) canvas.selectMany(marqueeHits(drawn.drawnById.value.values(), rectOf(m.a, m.b))) },
    clear: () => { marquee.value = null; edge.stop() },
  })
  function startMarquee(p: Point) {
    const b = ctx.boardPoint(p)
    marquee.value = { a: b, b }
    marqueeGesture.start(p.x, p.y, 0)
    edge.start()
  }

  const edge = new EdgeAutoPan({
    pointer: () => localPointer.value,
    size: () => canvas.container,
    coarse: () => coarse,
    panAxis: (axis, px) => (camera.isPanning || pinch ? false : camera.panBy(axis === 'x' ? px : 0, axis === 'y' ? px : 0)),
    grow: (axis, dir) => canvas.growCameraConstraint(axis, dir),
    moved: () => { marqueeGesture.replay(); drag.replay(); resize.replay() },
  }, pageFrames)

  function cancelGestures() { marqueeGesture.cancel(); drag.cancel(); resize.cancel() }
  const gesturePressed = () => marqueeGesture.pressed || drag.pressed || resize.pressed

  // ---- records' events ----
  function onRecordDragStart(id: string, e: PointerEvent) {
    if (ui.mode === 'creatingObject' || pinch || active.size > 1) return
    const r = board.objectsById.get(id)
    if (!r) return
    if (e.shiftKey) { canvas.selectObject(id, true); return }
    if (ui.pinDropTargetId && ui.pinDropTargetId !== id) ui.stopPinDrop()
    const p = ctx.local(e)
    ctx.capture(e)
    if (recordKinds[r.type].flat && !canvas.selectedObjects.includes(id)) {
      // Dragging an unselected map pans the board: that is the user moving the camera.
      flatTap.arm(e, { id })
      markUserMoved()
      camera.startPan(e.clientX, e.clientY)
      return
    }
    const wasSelected = canvas.selectedObjects.includes(id)
    if (!wasSelected) canvas.selectObject(id)
    startDrag(id, p, slopFor(DRAG_SLOP, e.pointerType))
    edge.start()
    if (isTouchLike(e.pointerType)) {
      recordHold.arm(e, () => {
        if (drag.live) return
        drag.cancel()
        recordTap.drop()
        if (wasSelected) canvas.selectedObjects = canvas.selectedObjects.filter((s) => s !== id)
        else canvas.selectedObjects = [...canvas.selectedObjects.filter((s) => s !== id), id]
        ui.clearConnectionSelection()
      })
    }
  }
  function onResizeStart(id: string, e: PointerEvent) {
    if (ui.mode === 'creatingObject') return
    const r = board.objectsById.get(id)
    if (!r) return
    if (!canvas.selectedObjects.includes(id)) canvas.selectObject(id)
    resizeId = id
    resizeStartSize = { width: r.width, height: r.height }
    ctx.capture(e)
    const p = ctx.local(e)
    resize.start(p.x, p.y, slopFor(RESIZE_SLOP, e.pointerType))
    edge.start()
  }
  function onPinClick(recordId: string, pinId: string, e: PointerEvent) {
    if (isTouchLike(e.pointerType)) { pinStroke = { pointerId: e.pointerId, moved: false, start: ctx.local(e) }; ctx.capture(e) }
    const pending = ui.pendingConnection
    if (ui.mode !== 'creatingConnection' || !pending) {
      menu.value = null
      ui.startCreateConnection(pinId, recordId)
      const r = threads.threadRecords.value.get(recordId)
      const at = r && pinPosition(r, pinId)
      if (at) ui.updateTempConnection(at.x, at.y + (isTouchLike(e.pointerType) ? 48 / canvas.viewport.zoom : 0))
      return
    }
    tieTo(recordId, pinId)
  }
  function tieTo(recordId: string, pinId: string) {
    const pending = ui.pendingConnection
    const target = board.objectsById.get(recordId)
    if (pending && target && mayTie(board.connections, { objectId: pending.sourceObjectId, pinId: pending.sourcePinId }, { objectId: recordId, pinId }, target.type)) {
      board.createConnection({ sourceObjectId: pending.sourceObjectId, sourcePinId: pending.sourcePinId, targetObjectId: recordId, targetPinId: pinId, style: ui.lastThreadStyle })
    }
    ui.cancelCreateConnection()
  }
  provide(RECORD_EVENTS, { dragStart: onRecordDragStart, resizeStart: onResizeStart, pinClick: onPinClick })

  // The thread under a hovering mouse, or under a finger held on it.
  const hoveredThread = ref<string | null>(null)
  let heldThread: number | null = null
  function onThreadDown(id: string, e: PointerEvent) {
    if (e.button !== 0) return
    e.stopPropagation()
    ui.selectConnection(id)
    if (isTouchLike(e.pointerType)) {
      threadHold.arm(e, () => { heldThread = e.pointerId; hoveredThread.value = id; ui.selectConnection(id) })
    }
  }
  function onThreadHover(id: string | null) { hoveredThread.value = id }
  function releaseThreadHold(e: PointerEvent) {
    threadHold.lift(e)
    if (heldThread === e.pointerId) { heldThread = null; hoveredThread.value = null }
  }

  // ---- the container ----
  function onDownCapture(e: PointerEvent) {
    lastPointerType = e.pointerType
    const t = e.target as Element
    if (t.closest?.('[data-thread-hit]')) {
      const b = ctx.boardPoint(ctx.local(e))
      const radius = isTouchLike(e.pointerType) ? Math.max(7.35, 22 / canvas.viewport.zoom) : 7.35
      const topFirst = [...board.orderedObjects].reverse().map((r) => threads.threadRecords.value.get(r.id)!).filter(Boolean)
      const hit = pinUnderPoint(topFirst, b, radius)
      if (hit && hit.recordId !== ui.pinDropTargetId) {
        e.stopPropagation()
        e.preventDefault()
        if (e.button === 0) onPinClick(hit.recordId, hit.pinId, e)
        return
      }
    }
    active.set(e.pointerId, ctx.local(e))
    if (active.size === 2 && !pinch) {
      const [a, b] = [...active.entries()]
      e.stopPropagation()
      for (const [id] of [a!, b!]) { try { root.value?.setPointerCapture(id) } catch { /* gone */ } }
      dropPresses()
      cancelGestures()
      camera.endPan(false)
      canvas.holdGesture('pinch', true)
      markUserMoved()
      const mid = { x: (a![1].x + b![1].x) / 2, y: (a![1].y + b![1].y) / 2 }
      pinch = { ids: [a![0], b![0]], dist: Math.hypot(a![1].x - b![1].x, a![1].y - b![1].y) || 1, zoom: canvas.viewport.zoom, anchor: ctx.boardPoint(mid) }
      return
    }
    // The records' own double taps: the board captures the finger, so the record never sees its lifts.
    const rid = recordIdOf(t, e)
    if (rid && e.button === 0 && isTouchLike(e.pointerType) && !isControl(t)) recordTap.arm(e, { id: rid })
    const dropping = ui.pinDropTargetId
    if (rid && rid === dropping && e.button === 0 && isTouchLike(e.pointerType) && !isControl(t) && !menu.value) mapPress.arm(e)
  }

  function onDown(e: PointerEvent) {
    const p = ctx.local(e)
    const action = routePress({
      pinching: !!pinch || active.size > 1, button: e.button, pointerType: e.pointerType, shift: e.shiftKey,
      menuOpen: !!menu.value, mode: ui.mode, onElement: isOnElement(e.target, e), onDroppingMap: mapPress.press?.pointerId === e.pointerId,
    })
    switch (action) {
      case 'none': case 'mapPan': return
      case 'closeMenu': placing.closeMenu(); return
      case 'placingTap': {
        placingTap.arm(e)
        const b = ctx.boardPoint(p)
        ghost.value = snapPosition(b.x, b.y)
        camera.startPan(e.clientX, e.clientY)
        ctx.capture(e)
        markUserMoved()
        return
      }
      case 'placeNow': placing.placePending(ctx.boardPoint(p)); markUserMoved(); return
      case 'tieMenu': {
        const b = ctx.boardPoint(p)
        ui.updateTempConnection(b.x, b.y)
        placing.openMenu(p, true)
        return
      }
      case 'marquee': startMarquee(p); ctx.capture(e); return
      case 'corkTouch':
        corkHold.arm(e, () => { if (!menu.value && ui.mode === 'idle') { camera.endPan(false); placing.openMenu(p, false, e.pointerId) } })
        cork.arm(e)
        break
      case 'corkMouse':
        canvas.clearSelection()
        ui.clearConnectionSelection()
        ui.stopPinDrop()
        break
    }
    markUserMoved()
    camera.startPan(e.clientX, e.clientY)
    ctx.capture(e)
  }

  function onMove(e: PointerEvent) {
    const p = ctx.local(e)
    if (active.has(e.pointerId)) active.set(e.pointerId, p)
    if (pinch) {
      if (pinch.ids.includes(e.pointerId)) {
        const [a, b] = pinch.ids.map((id) => active.get(id)!)
        if (a && b) camera.pinchTo(pinch.anchor, { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, Math.hypot(a.x - b.x, a.y - b.y) / pinch.dist, pinch.zoom)
      }
      return
    }
    localPointer.value = p
    cork.travelled(e); corkHold.travelled(e); recordHold.travelled(e); threadHold.travelled(e); flatTap.travelled(e); recordTap.travelled(e)
    if (placingTap.travelled(e)) ghost.value = null
    const map = mapPress.travelled(e)
    if (map) {
      // The finger left the map's tap: from here on it pans, from where it went down.
      markUserMoved()
      camera.startPan(map.x, map.y)
      ctx.capture(e)
    }
    if (pinStroke && pinStroke.pointerId === e.pointerId && Math.hypot(p.x - pinStroke.start.x, p.y - pinStroke.start.y) > 10) pinStroke.moved = true
    const b = ctx.boardPoint(p)
    lastPointer.value = b
    session.setLocalPointer(b)
    if (ui.mode === 'creatingObject') {
      if (placingTap.press?.moved || (camera.isPanning && !placingTap.press)) camera.updatePan(e.clientX, e.clientY)
      else if (!placingTap.press) ghost.value = snapPosition(b.x, b.y)
      return
    }
    const m = menu.value
    if (m && m.fromLongPress === e.pointerId) {
      const start = toScreen(canvas.viewport, m.board.x, m.board.y)
      if (Math.hypot(p.x - start.x, p.y - start.y) > 10) {
        menu.value = null
        camera.endPan(false)
        startMarquee(start)
        marqueeGesture.update(p.x, p.y)
      }
      return
    }
    if (ui.mode === 'creatingConnection' && !menu.value) { ui.updateTempConnection(b.x, b.y) }
    if (marqueeGesture.pressed) marqueeGesture.update(p.x, p.y)
    else if (resize.pressed) resize.update(p.x, p.y)
    else if (drag.pressed) drag.update(p.x, p.y)
    else if (camera.isPanning && ui.mode !== 'creatingConnection') camera.updatePan(e.clientX, e.clientY)
  }

  function onUp(e: PointerEvent) {
    const p = ctx.local(e)
    active.delete(e.pointerId)
    corkHold.lift(e)
    recordHold.lift(e)
    mapPress.lift(e)
    releaseThreadHold(e)
    if (pinStroke && pinStroke.pointerId === e.pointerId) {
      const stroke = pinStroke
      pinStroke = null
      if (stroke.moved && ui.mode === 'creatingConnection') { tieAtPoint(e, p); return }
    }
    if (pinch) {
      if (pinch.ids.includes(e.pointerId)) endPinch()
      return
    }
    const placed = placingTap.tap(e)
    if (placed && ui.mode === 'creatingObject') { camera.endPan(false); placing.placePending(ctx.boardPoint(p)); session.setLocalPointer(null); return }
    if (cork.tap(e)) { canvas.clearSelection(); ui.clearConnectionSelection(); ui.stopPinDrop() }
    const flat = flatTap.tap(e)
    if (flat) { canvas.selectObject(String(flat.id)); ui.clearConnectionSelection(); board.bringObjectToFront(String(flat.id)) }
    const tap = recordTap.tap(e)
    marqueeGesture.end(); resize.end(); drag.end()
    edge.stop()
    camera.endPan(isTouchLike(e.pointerType))
    if (isTouchLike(e.pointerType)) session.setLocalPointer(null)
    if (tap) recordTapped(String(tap.id), e)
  }

  /** A second tap on the same record soon after the first is the record's double click, on what lies under it. */
  function recordTapped(id: string, e: PointerEvent) {
    if (doubleTaps.register({ key: id, time: e.timeStamp, x: e.clientX, y: e.clientY }) !== 2) return
    const hit = document.elementFromPoint(e.clientX, e.clientY)
    if (hit && recordIdOf(hit) === id) syntheticDoubleClick(hit, { x: e.clientX, y: e.clientY })
  }

  function tieAtPoint(e: PointerEvent, p: Point) {
    const el = document.elementFromPoint(e.clientX, e.clientY)
    const pinEl = el?.closest('[data-pin]') as HTMLElement | null
    if (pinEl?.dataset.pinId && pinEl.dataset.recordId) { tieTo(pinEl.dataset.recordId, pinEl.dataset.pinId); return }
    const rid = recordIdOf(el, e)
    const target = rid ? threads.threadRecords.value.get(rid) : null
    const pending = ui.pendingConnection
    if (target && pending) {
      const src = threads.threadRecords.value.get(pending.sourceObjectId)
      const from = src ? pinPosition(src, pending.sourcePinId) ?? recordCentre(src) : recordCentre(target)
      const pin = nearestTopPin(target, from)
      if (pin) { tieTo(target.id, pin.id); return }
    }
    const b = ctx.boardPoint(p)
    ui.updateTempConnection(b.x, b.y)
    placing.openMenu(p, true)
  }

  function onCancel(e: PointerEvent) {
    active.delete(e.pointerId)
    dropPresses(e.pointerId)
    if (heldThread === e.pointerId) { heldThread = null; hoveredThread.value = null }
    if (pinch?.ids.includes(e.pointerId)) endPinch()
    cancelGestures()
    edge.stop()
    camera.endPan(false)
    session.setLocalPointer(null)
  }
  function onLeave() { ghost.value = null; localPointer.value = null; session.setLocalPointer(null) }

  function onContextMenu(e: MouseEvent) {
    e.preventDefault()
    if (!contextMenuOpens({ menuOpen: !!menu.value, mode: ui.mode, onElement: isOnElement(e.target, e) })) return
    camera.endPan(false)
    const touchDown = lastPointerType !== 'mouse' && active.size === 1 ? [...active.keys()][0]! : null
    corkHold.drop()
    placing.openMenu(ctx.local(e), false, touchDown)
  }

  function onDblClickCapture(e: MouseEvent) {
    // Records see only the synthetic double taps of touch and pen.
    if (lastPointerType !== 'mouse' && e.isTrusted) e.stopPropagation()
  }
  // A press on a record captures the pointer here, so the browser's double click lands on the board: hand it on.
  function onDblClick(e: MouseEvent) {
    if (!e.isTrusted || (e.target as Element | null)?.closest?.('[data-board-record]')) return
    const hit = document.elementFromPoint(e.clientX, e.clientY)
    if (!hit || !root.value?.contains(hit) || !hit.closest('[data-board-record]')) return
    hit.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, composed: true, detail: 2, clientX: e.clientX, clientY: e.clientY }))
  }

  /** Takes the selected threads, or else the selected records, off the board; answers whether anything went. */
  function deleteSelected(): boolean {
    if (ui.selectedConnections.length) {
      const ids = ui.selectedConnections.filter((id) => board.connectionsById.has(id))
      board.transact(() => { for (const id of ids) board.deleteConnection(id) })
      ui.clearConnectionSelection()
      return true
    }
    if (canvas.selectedObjects.length) {
      board.deleteObjects([...canvas.selectedObjects])
      canvas.clearSelection()
      return true
    }
    return false
  }

  function onKey(e: KeyboardEvent) {
    if (e.key === 'Escape') {
      const action = routeEscape({
        menuOpen: !!menu.value, mode: ui.mode, droppingPins: !!ui.pinDropTargetId, gesturePressed: gesturePressed(),
        following: canvas.following !== null, anySelected: canvas.selectedObjects.length > 0 || ui.selectedConnections.length > 0,
      })
      switch (action) {
        case 'closeMenu': placing.closeMenu(); break
        case 'cancelThread': ui.cancelCreateConnection(); break
        case 'cancelPlacing': ui.cancelCreateObject(); ghost.value = null; break
        case 'endPinDrop': ui.stopPinDrop(); break
        case 'cancelGesture': cancelGestures(); break
        case 'clearSelection': canvas.clearSelection(); ui.clearConnectionSelection(); break
        case 'unfollow': canvas.unfollow(true); break
      }
      return
    }
    switch (routeKey(e, ui.mode, isEditable(document.activeElement))) {
      case 'undo': e.preventDefault(); board.undo(); break
      case 'redo': e.preventDefault(); board.redo(); break
      case 'cancelThread': ui.cancelCreateConnection(); break
      case 'delete': if (deleteSelected()) e.preventDefault(); break
      case 'none': break
    }
  }

  onBeforeUnmount(() => {
    cancelGestures()
    camera.endPan(false)
    endPinch()
    session.setLocalPointer(null)
    session.setLocalSelection([])
    ephemeral.clearDrag()
    ephemeral.clearResize()
    menu.value = null
    edge.stop()
    dropPresses()
  })

  const marqueeBox = () => {
    const m = marquee.value
    if (!m) return null
    const a = toScreen(canvas.viewport, Math.min(m.a.x, m.b.x), Math.min(m.a.y, m.b.y))
    const b = toScreen(canvas.viewport, Math.max(m.a.x, m.b.x), Math.max(m.a.y, m.b.y))
    return { x: a.x, y: a.y, w: b.x - a.x, h: b.y - a.y }
  }

  return {
    hoveredThread, onThreadDown, onThreadHover, marqueeBox, deleteSelected,
    handlers: { onDownCapture, onDown, onMove, onUp, onCancel, onLeave, onContextMenu, onDblClickCapture, onDblClick, onKey },
  }
}
