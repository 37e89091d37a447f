// The records as drawn: live overrides merged, culled to the painted area, each with its component and marks.
import { computed, onBeforeUnmount, provide, ref, toRaw, type Component } from 'vue'
import { drawnBounds, outside, toWorld, type Bounds } from '~/lib/board/camera'
import { CullWindow, faceAt, MountPace, MountQueue, moveWanted, type Candidate, type Face } from '~/lib/board/culling'
import type { Override } from '~/lib/board/manipulate'
import type { BoardRecord } from '~/lib/board/records'
import { recordComponents } from '~/lib/board/recordComponents'
import { RECORD_PLACES, type PeerDot } from '~/lib/board/recordEvents'
import RecordFrame from '~/components/board/RecordFrame.vue'
import FarRecord from '~/components/board/FarRecord.vue'
import { EVENT_FAR_COST, farZoomOf, hasFarFace, SMALL_PRINT_ZOOM } from '~/lib/board/farFaces'
import { paintsFar } from '~/lib/board/farCanvas'
import { keepLeaving } from '~/lib/board/farTiles'
import { useBoardSearch } from '~/stores/boardSearch'
import { sameItems } from '~/lib/board/sameItems'
import { LivePlaces } from '~/lib/board/livePlaces'
import type { BoardViewContext } from './boardViewContext'

/** An element leaving for the far canvas costs this share of a mount out of the frame's slice. */
const LEAVE_COST = 1 / 4
/** A whole view of elements leaving for the far canvas leaves in this many frames at most. */
const LEAVE_FRAMES = 4

export interface DrawnItem { id: string; record: BoardRecord; layer: number; selected: boolean; lifted: boolean; face: Face; comp: Component }

export function useDrawnRecords(ctx: BoardViewContext) {
  const { board, canvas, ephemeral, session } = ctx
  const overrides = computed(() => ephemeral.overridesById)
  const places = new LivePlaces<BoardRecord, Override>()
  const drawnById = computed(() => places.update(board.objects, overrides.value, (id) => board.objectsById.get(id)))
  // A record's shell takes its live place from here; its face gets the live record only when its size is live too.
  provide(RECORD_PLACES, (id) => drawnById.value.get(id))
  const faceRecord = (r: BoardRecord): BoardRecord => {
    const o = overrides.value.get(r.id)
    return o && o.width === undefined && o.height === undefined ? board.objectsById.get(r.id) ?? r : r
  }

  // Drawn boxes per record object: records are replaced, never changed, so a box holds while its record does.
  const boundsCache = new WeakMap<BoardRecord, Bounds>()
  function boundsOf(r: BoardRecord): Bounds {
    let b = boundsCache.get(r)
    if (!b) { b = drawnBounds(r); boundsCache.set(r, b) }
    return b
  }

  const cull = new CullWindow()
  const painted = computed(() => cull.area(canvas.viewport, canvas.container.width, canvas.container.height))
  /** The record holding the focus stays mounted while it is scrolled away (an on-screen keyboard pans it off). */
  const focusedId = ref<string | null>(null)
  const selectedSet = computed(() => new Set(canvas.selectedObjects))
  // A search hit keeps its element far out, for its mark.
  const search = useBoardSearch()

  const itemCache = new Map<string, DrawnItem>()
  const mounts = new MountQueue()
  const pace = new MountPace()
  const mountTick = ref(0)
  let mountFrame = 0
  let waiting = false
  let detail: Face = 'full'
  let printDetail: Face = 'full'
  const boardFace = computed(() => (detail = faceAt(canvas.viewport.zoom, detail)))
  // Events turn sooner: their form's print is smaller than a card's text.
  const printFace = computed(() => (printDetail = faceAt(canvas.viewport.zoom, printDetail, SMALL_PRINT_ZOOM)))
  type Wanted = Candidate & { record: BoardRecord; layer: number; selected: boolean; painted: boolean }
  // The view's centre is read untracked: it only orders records waiting to mount, and those are admitted on the
  // frame ticks, so a pan inside the drawn area does not rerun the pass over every record.
  const centreNow = () => {
    const raw = toRaw(canvas.$state)
    return toWorld(raw.viewport, raw.container.width / 2, raw.container.height / 2)
  }
  // What the last pass over every record was taken from, and what it wanted: a frame tick that only mounts the next
  // slice reuses it, so a mounting frame costs its slice and one pass over the drawn list.
  let passKey: readonly unknown[] = []
  let passWanted: Wanted[] = []
  let passById = new Map<string, Wanted>()
  // Keys a drag's frame changes: the live places and the overrides. When only they changed, the records that moved
  // are taken into the last pass instead of walking every record.
  const LIVE_KEYS = new Set([6, 8])
  // The same lists while the same items are drawn (a peer's drag moves shells, not items): the view is not patched.
  // Far out, cards, labels and events are painted on one canvas (`far`), all at once, instead of an element each.
  // Records turning to paint keep their elements until the far canvas shows them, and leave a slice per frame.
  let farShownBy: (id: string) => boolean = () => false
  let leaveWave = 0
  let leftInFrame = 0
  const farShownTick = ref(0)
  const showFar = (by: (id: string) => boolean) => { farShownBy = by; farShownTick.value++ }
  const split = computed((old?: { dom: DrawnItem[]; far: BoardRecord[] }) => {
    void mountTick.value
    void farShownTick.value
    const bounds = painted.value
    const sel = selectedSet.value
    const remote = ephemeral.remoteGestureIds
    const far = boardFace.value
    const print = printFace.value
    const ordered = board.orderedObjects
    const byId = drawnById.value
    const matched = search.isMatched
    const key = [bounds, sel, remote, far, print, ordered, byId, focusedId.value, overrides.value, board.objectsById, matched]
    let same = key.length === passKey.length && key.every((k, i) => k === passKey[i])
    if (!same && key.every((k, i) => k === passKey[i] || LIVE_KEYS.has(i))) {
      const moved = places.changeOf(byId)
      same = !!moved && moved.from === passKey[6] && moveWanted(passById, moved.ids, (id) => byId.get(id),
        (r, id) => sel.has(id) || id === focusedId.value || (remote.has(id) && passById.has(id)) || !outside(boundsOf(r), bounds))
    }
    const wanted: Wanted[] = same ? passWanted : []
    // A record in a peer's hands that is drawn stays drawn until it is let go: a drag that swings it across the
    // drawn area's edge would mount and unmount it each time (and each time layerise the page).
    const wasWanted = passById
    if (!same) passById = new Map()
    let centre: { x: number; y: number } | null = null
    if (same) {
      for (const w of wanted) {
        if (w.now || mounts.has(w.id, w.face)) continue
        const b = boundsOf(w.record)
        centre ??= centreNow()
        w.distance = Math.hypot((b.minX + b.maxX) / 2 - centre.x, (b.minY + b.maxY) / 2 - centre.y)
      }
    }
    for (let i = 0; !same && i < ordered.length; i++) {
      const r = byId.get(ordered[i]!.id)
      if (!r) continue
      const selected = sel.has(r.id)
      const now = selected || r.id === focusedId.value
      const b = boundsOf(r)
      if (!now && outside(b, bounds) && !(remote.has(r.id) && wasWanted.has(r.id))) continue
      // Far out a record shows its paper alone (an event its page), unless someone works on it.
      const kindFar = farZoomOf(r.type) === null ? 'full' : hasFarFace(r.type) ? far : print
      let face: Face = kindFar === 'far' && !now && !remote.has(r.id) ? 'far' : 'full'
      // A painted label is in its far face too (its whole face, painted), so coming back in mounts it in slices.
      const painted = !now && !remote.has(r.id) && paintsFar(r.type, face, far, matched(r.id))
      if (painted) face = 'far'
      // Only records still waiting to mount are ordered by their distance from the view's centre.
      let distance = 0
      if (!now && !mounts.has(r.id, face)) {
        centre ??= centreNow()
        distance = Math.hypot((b.minX + b.maxX) / 2 - centre.x, (b.minY + b.maxY) / 2 - centre.y)
      }
      const cost = face === 'far' && r.type === 'event' ? EVENT_FAR_COST : undefined
      const w = { id: r.id, distance, now: now || painted, face, cost, record: r, layer: i, selected, painted }
      wanted.push(w)
      passById.set(r.id, w)
    }
    passKey = key
    passWanted = wanted
    const { ids, pending, spent } = mounts.admit(wanted, pace.left, pace.tail)
    pace.spend(spent)
    const hadElement = new Set<string>()
    for (const it of old?.dom ?? []) hadElement.add(it.id)
    const leaving: string[] = []
    for (const w of wanted) if (w.painted && hadElement.has(w.id)) leaving.push(w.id)
    // A frame that takes elements away restyles and layerises the page whatever their number: a whole view leaving
    // goes in four such frames at most, not in many small ones.
    leaveWave = leaving.length ? Math.max(leaveWave, leaving.length) : 0
    const share = Math.max(Math.floor(pace.left / LEAVE_COST), Math.ceil(leaveWave / LEAVE_FRAMES) - leftInFrame)
    const { kept, left } = keepLeaving(leaving, farShownBy, share)
    leftInFrame += left
    pace.spend(left * LEAVE_COST)
    waiting = pending || kept.size > 0
    // The next frame gives a new slice: records still waiting mount then, else the pause is not measured.
    if ((pending || spent > 0 || left > 0 || kept.size > 0) && !mountFrame) mountFrame = requestAnimationFrame((t) => { mountFrame = 0; leftInFrame = 0; pace.frame(t); if (waiting) mountTick.value++; else pace.rest() })
    // Nothing more this fill: the next band's frame is not measured from this one.
    else if (!mountFrame) pace.rest()
    const out: DrawnItem[] = []
    const farOut: BoardRecord[] = []
    const wasPainted = new Set<string>()
    for (const r of old?.far ?? []) wasPainted.add(r.id)
    for (const w of wanted) {
      const face = ids.get(w.id)
      if (!face) continue
      const { layer: i, selected } = w
      const r = faceRecord(w.record)
      const lifted = remote.has(r.id)
      const old = itemCache.get(r.id)
      // Coming back in, a painted record waiting for its full face stays painted: mounting its far face as an
      // element first would mount every painted record in one frame.
      if (face === 'far' && w.face !== 'far' && wasPainted.has(w.id)) { farOut.push(r); continue }
      if (w.painted) {
        farOut.push(r)
        if (!kept.has(r.id) || !old) continue
        // Kept as it is drawn: a new face would mount it again.
        const item = old.record === r && old.layer === i && old.selected === selected && old.lifted === lifted ? old : { ...old, record: r, layer: i, selected, lifted }
        itemCache.set(r.id, item)
        out.push(item)
        continue
      }
      const item = old && old.record === r && old.layer === i && old.selected === selected && old.lifted === lifted && old.face === face
        ? old : { id: r.id, record: r, layer: i, selected, lifted, face, comp: face === 'far' && hasFarFace(r.type) ? FarRecord : recordComponents[r.type] ?? RecordFrame }
      itemCache.set(r.id, item)
      out.push(item)
    }
    if (itemCache.size > out.length * 2 + 64) for (const id of itemCache.keys()) if (!ids.has(id)) itemCache.delete(id)
    const dom = old && sameItems(old.dom, out) ? old.dom : out
    const farList = old && sameItems(old.far, farOut) ? old.far : farOut
    return old && dom === old.dom && farList === old.far ? old : { dom, far: farList }
  })
  const visible = computed(() => split.value.dom)
  /** The records painted on the far canvas, in the board's stacking order. */
  const farPainted = computed(() => split.value.far)
  onBeforeUnmount(() => { if (mountFrame) cancelAnimationFrame(mountFrame) })

  // Peers' selection dots: the same arrays while nobody changes a selection, so pointers redraw no record.
  let dotsKey = ''
  let dotsCache = new Map<string, PeerDot[]>()
  const peerDots = computed(() => {
    const map = new Map<string, PeerDot[]>()
    for (const p of session.remoteUsers) {
      for (const id of p.selection?.objects ?? []) {
        const list = map.get(id) ?? []
        list.push({ clientId: p.clientId, color: p.color ?? 'hsl(0, 0%, 90%)', name: p.name || 'Someone' })
        map.set(id, list)
      }
    }
    const key = JSON.stringify([...map])
    if (key === dotsKey) return dotsCache
    dotsKey = key
    dotsCache = map
    return map
  })

  /** How a map of drawn records differs from the one before it, when only live places moved. */
  const liveChange = (m: ReadonlyMap<string, BoardRecord>) => places.changeOf(m)

  return { overrides, drawnById, liveChange, boundsOf, painted, focusedId, selectedSet, visible, farPainted, peerDots, boardFace, showFar }
}

export type DrawnRecords = ReturnType<typeof useDrawnRecords>
