// Drawn threads with a cache: a thread's ends, curve and path are recomputed only when an end moved.
import {
  chooseEnds, curvePath, HEAD_SAG, headRunStyle, mapPinPosition, slackIndexes, threadCurve, topPinPosition,
  type Curve, type PinnedRecord, type ThreadEnds, type ThreadLike,
} from './threadGeometry'

export interface ThreadRun { thread: ThreadLike; curve: Curve; path: string }
export interface HeadRun { id: string; style: string; path: string }

const geometryKey = (r: PinnedRecord) => `${r.type}|${r.x}|${r.y}|${r.width}|${r.height}|${r.scaleX ?? 1}|${r.scaleY ?? 1}|${r.rotation ?? 0}`

function endKey(r: PinnedRecord, pinId: string): string {
  if (r.type !== 'pinMap') return geometryKey(r)
  const p = mapPinPosition(r, pinId)
  return `${geometryKey(r)}|${p ? `${p.x},${p.y}` : '-'}`
}

interface Entry { key: string; ends: ThreadEnds; slack: number; run: ThreadRun; src: PinnedRecord; dst: PinnedRecord }

export class ThreadRunCache {
  private entries = new Map<string, Entry>()
  private heads = new Map<string, { key: string; run: HeadRun }>()
  /** How many curves the last pass had to rebuild (for tests and the benchmark). */
  rebuilt = 0

  compute(threads: readonly ThreadLike[], records: ReadonlyMap<string, PinnedRecord>): { runs: ThreadRun[]; headRuns: HeadRun[] } {
    this.rebuilt = 0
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
      if (!head) {
        const curve = threadCurve(topPinPosition(r, 'left')!, topPinPosition(r, 'right')!, 0, HEAD_SAG)
        head = { key, run: { id, style, path: curvePath(curve) } }
      }
      nextHeads.set(id, head)
      headRuns.push(head.run)
    }
    this.heads = nextHeads
    return { runs, headRuns }
  }
}
