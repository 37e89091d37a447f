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
const pageWatch: SizeWatchFactory = (onChange) => {
  const mine = new Set<Element>()
  return {
    observe(el) {
      shared ??= new ResizeObserver((entries) => batch(() => { for (const e of entries) for (const f of [...(watchers.get(e.target) ?? [])]) f() }))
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

  growTo(next: number): void {
    const current = this.height()
    if (this.remembered !== null && current < this.remembered - 0.5) this.remembered = null
    if (current >= next) return
    if (this.remembered !== null && Math.abs(next - this.remembered) <= 1) return
    this.write(next)
    this.remembered = next
  }

  reset(): void { this.remembered = null }

  /**
   * Grows to `measure(el)` once the element is laid out and whenever its size changes, until `stop` (a component's
   * content that changes by itself: lists that gain rows, pictures that load). Observing another element stops the
   * first.
   */
  observe(el: Element, measure: (el: Element) => number | null): void {
    this.stop()
    const check = () => { const h = measure(el); if (h !== null && Number.isFinite(h)) this.growTo(h) }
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
