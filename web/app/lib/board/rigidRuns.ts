// Live threads moved whole. A thread whose two ends move by the same offset (both records in the same hands) is the
// same curve moved: it keeps the run it was first drawn with and is drawn at an offset, so a drag's frame does not
// write its paths and dash pieces again, nor restyle them.
import type { Curve } from './threadGeometry'
import type { ThreadRun } from './threadRuns'

/** A run as drawn: `run` at an offset of (dx, dy) board px. */
export interface PlacedRun { run: ThreadRun; dx: number; dy: number }

const EPS = 1e-6
const near = (a: number, b: number) => Math.abs(a - b) < EPS
/** b is a moved by the offset of their starts. */
const moved = (a: Curve, b: Curve) => {
  const dx = b.from.x - a.from.x
  const dy = b.from.y - a.from.y
  return a.visible === b.visible && near(a.to.x + dx, b.to.x) && near(a.to.y + dy, b.to.y)
    && near(a.control.x + dx, b.control.x) && near(a.control.y + dy, b.control.y)
}

export class RigidRuns {
  private bases = new Map<string, ThreadRun>()

  /**
   * Where each run is drawn: as its thread's last base run moved, when the run is that one moved (the same thread
   * object) and `holds` takes the offset; else as itself, which becomes the base. Threads not in `runs` are forgotten.
   */
  place(runs: readonly ThreadRun[], holds: (dx: number, dy: number) => boolean): PlacedRun[] {
    const next = new Map<string, ThreadRun>()
    const out = runs.map((r): PlacedRun => {
      const base = this.bases.get(r.thread.id)
      if (base && base !== r && base.thread === r.thread && moved(base.curve, r.curve)) {
        const dx = r.curve.from.x - base.curve.from.x
        const dy = r.curve.from.y - base.curve.from.y
        if (holds(dx, dy)) { next.set(r.thread.id, base); return { run: base, dx, dy } }
      }
      next.set(r.thread.id, r)
      return { run: r, dx: 0, dy: 0 }
    })
    this.bases = next
    return out
  }
}

/** Runs moved whole by the same offset, drawn together; `key` (its first thread) stays while the group does. */
export interface MovedGroup { key: string; dx: number; dy: number; runs: ThreadRun[] }

/**
 * Splits placed runs (RigidRuns.place of `runs`) into those drawn as themselves and groups of those moved by one
 * offset (a drag moves its records together), in the order given. A run moved back to its start stays in its group
 * at no offset, so the group is not broken up and made again in the middle of a drag. A group's list is `last`'s
 * when it holds the same runs, so a drag's frame hands the same lists on and only the offsets change.
 */
export function groupMoved(runs: readonly ThreadRun[], placed: readonly PlacedRun[], last: readonly MovedGroup[] = []): { still: ThreadRun[]; moved: MovedGroup[] } {
  const still: ThreadRun[] = []
  const moved: MovedGroup[] = []
  for (const [i, p] of placed.entries()) {
    if (p.run === runs[i]) { still.push(p.run); continue }
    const g = moved.find((m) => near(m.dx, p.dx) && near(m.dy, p.dy))
    if (g) g.runs.push(p.run)
    else moved.push({ key: p.run.thread.id, dx: p.dx, dy: p.dy, runs: [p.run] })
  }
  for (const g of moved) {
    const before = last.find((l) => l.key === g.key)
    if (before && before.runs.length === g.runs.length && before.runs.every((r, i) => r === g.runs[i])) g.runs = before.runs
  }
  return { still, moved }
}
