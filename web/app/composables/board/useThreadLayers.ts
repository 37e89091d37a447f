// The threads as drawn: resting and live layers, culling, fades, the loose end and the chip of a selected thread.
import { computed, onBeforeUnmount, shallowRef, watch } from 'vue'
import { contentBounds, outside, sameBounds, type Bounds } from '~/lib/board/camera'
import { Fades } from '~/lib/board/fades'
import type { MapChange } from '~/lib/board/livePlaces'
import { PatchedMap } from '~/lib/board/patchedMap'
import type { BoardRecord } from '~/lib/board/records'
import { sameItems } from '~/lib/board/sameItems'
import { splitDrawn, type SplitPass } from '~/lib/board/liveSplit'
import { curveMiddle, curvePath, pinPosition, threadCurve } from '~/lib/board/threadGeometry'
import { ThreadRunCache, type DrawnThreads, type HeadRun, type ThreadRun } from '~/lib/board/threadRuns'
import type { BoardViewContext } from './boardViewContext'
import type { DrawnRecords } from './useDrawnRecords'

export function useThreadLayers(ctx: BoardViewContext, drawn: DrawnRecords, status: () => string) {
  const { board, ui, ephemeral } = ctx
  const { drawnById, liveChange, selectedSet, painted, overrides, boundsOf } = drawn
  const allBounds = computed(() => contentBounds(board.objects))
  const runCache = new ThreadRunCache()
  const liftedCache = new WeakMap<BoardRecord, BoardRecord>()
  // Lifted records are drawn 2 px higher; the same lifted copy while the record stays put.
  const liftedOf = (r: BoardRecord) => {
    let lifted = liftedCache.get(r)
    if (!lifted) { lifted = { ...r, y: r.y - 2 }; liftedCache.set(r, lifted) }
    return lifted
  }
  // A drag's frame changes only the moved records: those are taken into the last map, and the run cache is told.
  let lastPass: { drawn: ReadonlyMap<string, BoardRecord>; sel: Set<string>; remote: Set<string>; out: ReadonlyMap<string, BoardRecord> } | null = null
  let recordsChange: MapChange<BoardRecord> | null = null
  const threadRecords = computed(() => {
    const sel = selectedSet.value
    const remote = ephemeral.remoteGestureIds
    const drawnNow = drawnById.value
    const moved = liveChange(drawnNow)
    const last = lastPass
    let out: ReadonlyMap<string, BoardRecord>
    if (last && moved && moved.from === last.drawn && last.sel === sel && last.remote === remote) {
      const changes: [string, BoardRecord][] = []
      for (const id of moved.ids) {
        const r = drawnNow.get(id)!
        changes.push([id, sel.has(id) || remote.has(id) ? liftedOf(r) : r])
      }
      out = PatchedMap.with(last.out, changes)
      recordsChange = { from: last.out, to: out, ids: moved.ids }
    } else {
      const all = new Map<string, BoardRecord>()
      for (const [id, r] of drawnNow) all.set(id, sel.has(id) || remote.has(id) ? liftedOf(r) : r)
      out = all
      recordsChange = null
    }
    lastPass = { drawn: drawnNow, sel, remote, out }
    return out
  })
  const threadRuns = computed(() => {
    const records = threadRecords.value
    return runCache.compute(board.connections, records, recordsChange?.to === records ? recordsChange : null)
  })
  // A run's box holds while the run does: runs are replaced when their records move, never changed.
  const runBoxes = new WeakMap<ThreadRun, Bounds>()
  const runBox = (r: ThreadRun): Bounds => {
    let box = runBoxes.get(r)
    if (!box) {
      const c = r.curve
      box = { minX: Math.min(c.from.x, c.to.x, c.control.x), maxX: Math.max(c.from.x, c.to.x, c.control.x), minY: Math.min(c.from.y, c.to.y, c.control.y), maxY: Math.max(c.from.y, c.to.y, c.control.y) }
      runBoxes.set(r, box)
    }
    return box
  }
  // Threads with an end on a record in someone's hands are drawn in their own layer; the resting ones stay put.
  // A drag's frame (the same records in hands, the same drawn area, runs redrawn in place) puts the redrawn runs in
  // the last lists instead of sorting every thread again.
  let runsPass: SplitPass<ThreadRun> | null = null
  let headsPass: SplitPass<HeadRun> | null = null
  const visibleRuns = computed(() => {
    const b = painted.value
    const moving = overrides.value
    const drawnNow = threadRuns.value
    runsPass = splitDrawn(runsPass, {
      drawn: drawnNow, change: runCache.changeOf(drawnNow), area: b, hands: moving, all: drawnNow.runs, redrawn: (c) => c.runs,
      idOf: (r) => r.thread.id, shown: (r) => !outside(runBox(r), b), lifted: (r) => moving.has(r.thread.sourceObjectId) || moving.has(r.thread.targetObjectId),
    })
    return runsPass.out
  })
  const visibleHeads = computed(() => {
    const b = painted.value
    const byId = threadRecords.value
    const moving = overrides.value
    const drawnNow = threadRuns.value
    headsPass = splitDrawn(headsPass, {
      drawn: drawnNow, change: runCache.changeOf(drawnNow), area: b, hands: moving, all: drawnNow.headRuns, redrawn: (c) => c.heads,
      idOf: (h) => h.id, shown: (h) => { const r = byId.get(h.id); return !!r && !outside(boundsOf(r), b) }, lifted: (h) => moving.has(h.id),
    })
    return headsPass.out
  })

  // Threads and head runs fade in when they appear and out when they go (not when culling shows or hides them).
  let threadFades = new Fades<ThreadRun>()
  let headFades = new Fades<HeadRun>()
  const freshThreads = shallowRef(new Set<string>())
  const leavingRuns = shallowRef<ThreadRun[]>([])
  const leavingHeads = shallowRef<HeadRun[]>([])
  let fadeTimer: ReturnType<typeof setTimeout> | null = null
  function refreshFades() {
    const now = performance.now()
    const fresh = threadFades.freshIds(now)
    for (const id of headFades.freshIds(now)) fresh.add(`h-${id}`)
    if (!sameItems([...fresh], [...freshThreads.value])) freshThreads.value = fresh
    const runs = threadFades.leavingItems(now)
    if (!sameItems(runs, leavingRuns.value)) leavingRuns.value = runs
    const heads = headFades.leavingItems(now)
    if (!sameItems(heads, leavingHeads.value)) leavingHeads.value = heads
    if (fadeTimer) clearTimeout(fadeTimer)
    const ends = [threadFades.nextEnd(), headFades.nextEnd()].filter((t): t is number => t !== null)
    fadeTimer = ends.length ? setTimeout(() => { fadeTimer = null; refreshFades() }, Math.max(0, Math.min(...ends) - now) + 1) : null
  }
  let fadedFrom: DrawnThreads | null = null
  watch([threadRuns, status], ([t, s]) => {
    // Another board (or the same one opened again) starts without fades.
    if (s !== 'ready') { threadFades = new Fades(); headFades = new Fades(); fadedFrom = null; refreshFades(); return }
    const now = performance.now()
    // Runs redrawn in place add and drop nothing: the fades take the new runs alone.
    const change = runCache.changeOf(t)
    if (change && change.from === fadedFrom) {
      threadFades.replace(change.runs, (r) => r.thread.id, now)
      headFades.replace(change.heads, (h) => h.id, now)
    } else {
      threadFades.updateList(t.runs, (r) => r.thread.id, now)
      headFades.updateList(t.headRuns, (h) => h.id, now)
    }
    fadedFrom = t
    refreshFades()
  })
  onBeforeUnmount(() => { if (fadeTimer) clearTimeout(fadeTimer) })

  // All records plus room for sag and shadows, on a coarse grid so it rarely changes (a change repaints all threads).
  let lastSpan: Bounds | null = null
  const threadSpan = computed(() => {
    const b = allBounds.value
    if (!b) return null
    const g = 1024
    const next = { minX: Math.floor(b.minX / g) * g - g, minY: Math.floor(b.minY / g) * g - g, maxX: Math.ceil(b.maxX / g) * g + g, maxY: Math.ceil(b.maxY / g) * g + g }
    if (sameBounds(lastSpan, next)) return lastSpan
    lastSpan = next
    return next
  })
  // The same resting arrays while only live threads change, so the resting layer is not patched.
  const restRuns = computed((old?: ThreadRun[]) => (old && sameItems(old, visibleRuns.value.rest) ? old : visibleRuns.value.rest))
  const restHeads = computed((old?: HeadRun[]) => (old && sameItems(old, visibleHeads.value.rest) ? old : visibleHeads.value.rest))
  const loose = computed(() => {
    const t = ui.tempConnection
    if (!t) return null
    const r = threadRecords.value.get(t.sourceObjectId)
    const from = r && pinPosition(r, t.sourcePinId)
    if (!from) return null
    return { path: curvePath(threadCurve(from, { x: t.currentX, y: t.currentY })), style: ui.lastThreadStyle }
  })
  const chip = computed(() => {
    if (ui.selectedConnections.length !== 1) return null
    const run = threadRuns.value.runs.find((r) => r.thread.id === ui.selectedConnections[0])
    if (!run) return null
    return { at: curveMiddle(run.curve), id: run.thread.id, style: run.thread.style }
  })
  const liveLayerShown = computed(() => !!(visibleRuns.value.live.length || visibleHeads.value.live.length || loose.value || leavingRuns.value.length || leavingHeads.value.length))

  return { allBounds, threadRecords, visibleRuns, visibleHeads, freshThreads, leavingRuns, leavingHeads, threadSpan, restRuns, restHeads, loose, chip, liveLayerShown }
}

export type ThreadLayers = ReturnType<typeof useThreadLayers>
