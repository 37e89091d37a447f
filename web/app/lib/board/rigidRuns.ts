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
