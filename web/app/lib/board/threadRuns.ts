// Drawn threads with a cache: a thread's ends, curve and path are recomputed only when an end moved.
import {
  chooseEnds, curvePath, HEAD_SAG, headRunStyle, mapPinPosition, slackIndexes, threadCurve, topPinPosition,
  type Curve, type PinnedRecord, type ThreadEnds, type ThreadLike,
} from './threadGeometry'
import type { MapChange } from './livePlaces'

export interface ThreadRun { thread: ThreadLike; curve: Curve; path: string }
export interface HeadRun { id: string; style: string; path: string }

const geometryKey = (r: PinnedRecord) => `${r.type}|${r.x}|${r.y}|${r.width}|${r.height}|${r.scaleX ?? 1}|${r.scaleY ?? 1}|${r.rotation ?? 0}`

function endKey(r: PinnedRecord, pinId: string): string {
  if (r.type !== 'pinMap') return geometryKey(r)
  const p = mapPinPosition(r, pinId)
  return `${geometryKey(r)}|${p ? `${p.x},${p.y}` : '-'}`
}

/** The short run between a record's two top pins, when threads are tied to both. */
const headPath = (r: PinnedRecord) => curvePath(threadCurve(topPinPosition(r, 'left')!, topPinPosition(r, 'right')!, 0, HEAD_SAG))

interface Entry { key: string; ends: ThreadEnds; slack: number; run: ThreadRun; src: PinnedRecord; dst: PinnedRecord }

export interface DrawnThreads { runs: ThreadRun[]; headRuns: HeadRun[] }
/** `to` is `from` with `runs` and `heads` put in the places of the runs and heads of the same ids, nothing else. */
export interface DrawnChange { from: DrawnThreads; to: DrawnThreads; runs: ThreadRun[]; heads: HeadRun[] }

export class ThreadRunCache {
  private entries = new Map<string, Entry>()
  private heads = new Map<string, { key: string; run: HeadRun }>()
  /** The last pass: its thread list, the record each thread end was drawn from, and where each run and head sits. */
  private last: {
    threads: readonly ThreadLike[]; records: ReadonlyMap<string, PinnedRecord>; out: DrawnThreads; used: Map<string, PinnedRecord | undefined>
    byRecord: Map<string, string[]>; runAt: Map<string, number>; headAt: Map<string, number>
  } | null = null
  private change: DrawnChange | null = null
  /** How many curves the last pass had to rebuild (for tests and the benchmark). */
  rebuilt = 0

  /**
   * The drawn threads for these records. With the same thread list as last time, only the threads of records that
   * are not the same objects as last time are looked at (a drag moves a few records per frame); the answer is the
   * one a full pass gives, and the same object when nothing changed. `change`, when it says how `records` differs
   * from the last records, spares the look at every record.
   */
  compute(threads: readonly ThreadLike[], records: ReadonlyMap<string, PinnedRecord>, change?: MapChange<PinnedRecord> | null): DrawnThreads {
    this.rebuilt = 0
    const before = this.last?.out
    const kept = this.change
    this.change = null
    const out = (this.last?.threads === threads && this.partial(records, change)) || this.full(threads, records)
    // The same answer again: how it differs from the one before it still holds.
    if (out === before) this.change = kept
    return out
  }

  /** How `out` differs from the answer before it, when it is the last answer and only some runs were redrawn in place. */
  changeOf(out: DrawnThreads): DrawnChange | null {
    return this.change?.to === out ? this.change : null
  }

  /** Redraws the threads whose records changed; null when a change reaches further (other pins, a record gone). */
  private partial(records: ReadonlyMap<string, PinnedRecord>, change?: MapChange<PinnedRecord> | null): DrawnThreads | null {
    const last = this.last!
    const changed: string[] = []
    if (change && change.from === last.records && change.to === records) {
      for (const id of change.ids) if (last.used.has(id) && records.get(id) !== last.used.get(id)) changed.push(id)
    } else for (const [id, was] of last.used) if (records.get(id) !== was) changed.push(id)
    last.records = records
    if (!changed.length) return last.out
    let runs: ThreadRun[] | null = null
    let headRuns: HeadRun[] | null = null
    const newRuns: ThreadRun[] = []
    const newHeads: HeadRun[] = []
    // A thread that shrank to nothing or came back: the runs are listed again in thread order.
    let shown = false
    const done = new Set<string>()
    for (const rid of changed) {
      const r = records.get(rid)
      if (!r) return null
      for (const tid of last.byRecord.get(rid) ?? []) {
        if (done.has(tid)) continue
        done.add(tid)
        const old = this.entries.get(tid)
        if (!old) return null
        const t = old.run.thread
        const s = records.get(t.sourceObjectId)
        const d = records.get(t.targetObjectId)
        if (!s || !d) return null
        const key = `${endKey(s, t.sourcePinId)}#${endKey(d, t.targetPinId)}#${t.sourcePinId}#${t.targetPinId}`
        let entry: Entry
        if (key === old.key) entry = { ...old, src: s, dst: d }
        else {
          const ends = chooseEnds(s, t.sourcePinId, d, t.targetPinId)
          // Another pin pair changes the slack of parallels and the heads: a full pass.
          if (!ends || ends.fromKey !== old.ends.fromKey || ends.toKey !== old.ends.toKey) return null
          this.rebuilt++
          const curve = threadCurve(ends.from, ends.to, old.slack)
          if (curve.visible !== old.run.curve.visible) shown = true
          entry = { key, ends, slack: old.slack, src: s, dst: d, run: { thread: t, curve, path: curvePath(curve) } }
        }
        this.entries.set(tid, entry)
        const at = last.runAt.get(tid)
        if (at !== undefined && entry.run !== old.run) { (runs ??= [...last.out.runs])[at] = entry.run; newRuns.push(entry.run) }
      }
      const head = this.heads.get(rid)
      if (head) {
        const key = `${geometryKey(r)}|${head.run.style}`
        if (key !== head.key) {
          const next = { key, run: { id: rid, style: head.run.style, path: headPath(r) } }
          this.heads.set(rid, next)
          ;(headRuns ??= [...last.out.headRuns])[last.headAt.get(rid)!] = next.run
          newHeads.push(next.run)
        }
      }
    }
    for (const id of changed) last.used.set(id, records.get(id))
    if (shown) {
      runs = []
      for (const t of last.threads) {
        const run = this.entries.get(t.id)?.run
        if (run?.curve.visible) runs.push(run)
      }
      last.runAt = new Map(runs.map((r, i) => [r.thread.id, i]))
    }
    if (runs || headRuns) {
      const from = last.out
      last.out = { runs: runs ?? last.out.runs, headRuns: headRuns ?? last.out.headRuns }
      if (!shown) this.change = { from, to: last.out, runs: newRuns, heads: newHeads }
    }
    return last.out
  }

  private full(threads: readonly ThreadLike[], records: ReadonlyMap<string, PinnedRecord>): DrawnThreads {
    const live = new Map<string, { thread: ThreadLike; key: string; ends: ThreadEnds; src: PinnedRecord; dst: PinnedRecord }>()
    for (const t of threads) {
      const s = records.get(t.sourceObjectId)
      const d = records.get(t.targetObjectId)
      if (!s || !d) continue
      const same = this.entries.get(t.id)
      // The same record objects as last time: nothing about this thread's ends can have changed.
      if (same && same.src === s && same.dst === d && same.run.thread.sourcePinId === t.sourcePinId && same.run.thread.targetPinId === t.targetPinId) {
        live.set(t.id, { thread: t, key: same.key, ends: same.ends, src: s, dst: d })
        continue
      }
      const key = `${endKey(s, t.sourcePinId)}#${endKey(d, t.targetPinId)}#${t.sourcePinId}#${t.targetPinId}`
      const old = this.entries.get(t.id)
      const ends = old && old.key === key ? old.ends : chooseEnds(s, t.sourcePinId, d, t.targetPinId)
      if (!ends) continue
      live.set(t.id, { thread: t, key, ends, src: s, dst: d })
    }
    const slack = slackIndexes([...live.entries()].map(([id, e]) => ({ id, fromKey: e.ends.fromKey, toKey: e.ends.toKey })))
    const next = new Map<string, Entry>()
    const runs: ThreadRun[] = []
    // Pins that hold a thread end, with the styles tied there, for the head runs.
    const pinStyles = new Map<string, string[]>()
    for (const [id, e] of live) {
      const k = slack.get(id) ?? 0
      const old = this.entries.get(id)
      let entry: Entry
      if (old && old.key === e.key && old.slack === k && old.ends === e.ends) {
        entry = old.run.thread === e.thread && old.src === e.src && old.dst === e.dst ? old : { ...old, src: e.src, dst: e.dst, run: old.run.thread === e.thread ? old.run : { ...old.run, thread: e.thread } }
      } else {
        this.rebuilt++
        const curve = threadCurve(e.ends.from, e.ends.to, k)
        entry = { key: e.key, ends: e.ends, slack: k, src: e.src, dst: e.dst, run: { thread: e.thread, curve, path: curvePath(curve) } }
      }
      next.set(id, entry)
      if (entry.run.curve.visible) runs.push(entry.run)
      for (const end of [e.ends.fromKey, e.ends.toKey]) {
        const list = pinStyles.get(end) ?? []
        list.push(e.thread.style)
        pinStyles.set(end, list)
      }
    }
    this.entries = next
    const headRuns: HeadRun[] = []
    const nextHeads = new Map<string, { key: string; run: HeadRun }>()
    for (const [end, leftStyles] of pinStyles) {
      if (!end.endsWith(':left')) continue
      const id = end.slice(0, -5)
      const rightStyles = pinStyles.get(`${id}:right`)
      const r = records.get(id)
      if (!rightStyles || !r) continue
      const style = headRunStyle(leftStyles, rightStyles)
      const key = `${geometryKey(r)}|${style}`
      const old = this.heads.get(id)
      let head = old && old.key === key ? old : null
      if (!head) head = { key, run: { id, style, path: headPath(r) } }
      nextHeads.set(id, head)
      headRuns.push(head.run)
    }
    this.heads = nextHeads
    const used = new Map<string, PinnedRecord | undefined>()
    const byRecord = new Map<string, string[]>()
    for (const t of threads) {
      for (const rid of [t.sourceObjectId, t.targetObjectId]) {
        used.set(rid, records.get(rid))
        const list = byRecord.get(rid)
        if (!list) byRecord.set(rid, [t.id])
        else if (list[list.length - 1] !== t.id) list.push(t.id)
      }
    }
    const out = { runs, headRuns }
    this.last = {
      threads, records, out, used, byRecord,
      runAt: new Map(runs.map((r, i) => [r.thread.id, i])), headAt: new Map(headRuns.map((h, i) => [h.id, i])),
    }
    return out
  }
}
