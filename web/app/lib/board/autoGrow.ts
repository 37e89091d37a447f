// Records with growing content only ever grow, and never fight a person who shrank them.

/**
 * What the element-observing mode needs of the page: a size observer that reports an element's size once after it is
 * first laid out, and again on each change (ResizeObserver in a browser).
 */
export interface SizeWatch { observe(el: Element): void; disconnect(): void }
export type SizeWatchFactory = (onChange: () => void) => SizeWatch

// One observer for the whole page: records mounted in one frame are all measured in one callback after the frame's
// layout, so mounting many reads no layout of its own and no read follows another's write.
// What they write then is one document transaction (`batchGrowth`), so the board publishes its records once.
let shared: ResizeObserver | null = null
const watchers = new Map<Element, Set<() => void>>()
let batch: (run: () => void) => void = (run) => run()
/** How the growth of one callback is written together (the board's transaction). */
export function batchGrowth(runner: (run: () => void) => void): void { batch = runner }

// Growth measured while `holding()` (the camera moves) waits for `releaseGrowth`: a write publishes the whole board,
// and a pan's band of records drawn readable for the first time would otherwise write, and redraw, in the frame that
// mounts them. Meanwhile each such record shows the height it will write (`show`), so it looks grown at once.
let holding: () => boolean = () => false
let onHeld: () => void = () => {}
const held = new Map<AutoGrow, () => void>()
/** Within the size observer's callback: the held heights to show once all are measured. */
let shows: (() => void)[] | null = null
/** Growth measured while `when()` holds is written at the next `releaseGrowth`; `first` runs when a first one waits. */
export function holdGrowth(when: () => boolean, first: () => void = () => {}): void { holding = when; onHeld = first }
/** Writes the growth held so far, in one transaction. */
export function releaseGrowth(): void {
  if (!held.size) return
  const runs = [...held.values()]
  held.clear()
  batch(() => { for (const run of runs) run() })
}
const pageWatch: SizeWatchFactory = (onChange) => {
  const mine = new Set<Element>()
  return {
    observe(el) {
      shared ??= new ResizeObserver((entries) => {
        // Held heights are shown after every entry is measured: a show between two reads would lay the page out again.
        const now: (() => void)[] = []
        shows = now
        try { batch(() => { for (const e of entries) for (const f of [...(watchers.get(e.target) ?? [])]) f() }) } finally { shows = null }
        for (const show of now) show()
      })
      let fs = watchers.get(el)
      if (!fs) { fs = new Set(); watchers.set(el, fs); shared.observe(el) }
      fs.add(onChange)
      mine.add(el)
    },
    disconnect() {
      for (const el of mine) {
        const fs = watchers.get(el)
        fs?.delete(onChange)
        if (fs && !fs.size) { watchers.delete(el); shared?.unobserve(el) }
      }
      mine.clear()
    },
  }
}

export class AutoGrow {
  private remembered: number | null = null
  private watch: SizeWatch | null = null

  constructor(private readonly height: () => number, private readonly write: (height: number) => void, private readonly watchSizes: SizeWatchFactory = pageWatch) {}

  /** Whether growTo(next) would write now. */
  wants(next: number): boolean {
    const current = this.height()
    if (this.remembered !== null && current < this.remembered - 0.5) this.remembered = null
    return current < next && !(this.remembered !== null && Math.abs(next - this.remembered) <= 1)
  }

  /** Writes `next` if the record is shorter (and was not shrunk by someone since it grew); whether it wrote. */
  growTo(next: number): boolean {
    if (!this.wants(next)) return false
    this.write(next)
    this.remembered = next
    return true
  }

  reset(): void { this.remembered = null }

  /**
   * Grows to `measure(el)` once the element is laid out and whenever its size changes, until `stop` (a component's
   * content that changes by itself: lists that gain rows, pictures that load). Observing another element stops the
   * first. While growth is held, `show` draws the record at the height it is to take (and, if in the end it takes
   * none, at its stored height again).
   */
  observe(el: Element, measure: (el: Element) => number | null, show?: (height: number) => void): void {
    this.stop()
    const check = () => {
      const h = measure(el)
      if (h === null || !Number.isFinite(h)) return
      if (!show || !holding()) { held.delete(this); this.growTo(h); return }
      if (!this.wants(h)) return
      if (shows) shows.push(() => show(h)); else show(h)
      const first = !held.size
      held.set(this, () => { if (!this.growTo(h)) show(this.height()) })
      if (first) onHeld()
    }
    this.watch = this.watchSizes(check)
    this.watch.observe(el)
  }

  stop(): void {
    this.watch?.disconnect()
    this.watch = null
  }
}

/** After a form closes the record fits its content exactly, shrinking too; returns whether it wrote. */
export function fitHeight(grow: AutoGrow, current: number, wanted: number, write: (height: number) => void): boolean {
  grow.reset()
  if (Math.abs(wanted - current) < 1) return false
  write(wanted)
  return true
}
