// Records with growing content only ever grow, and never fight a person who shrank them.

/** What the element-observing mode needs of the page: a size observer (ResizeObserver in a browser). */
export interface SizeWatch { observe(el: Element): void; disconnect(): void }
export type SizeWatchFactory = (onChange: () => void) => SizeWatch

const pageWatch: SizeWatchFactory = (onChange) => new ResizeObserver(() => onChange())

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
   * Grows to `measure(el)` now and whenever the element's size changes, until `stop` (a component's content that
   * changes by itself: lists that gain rows, pictures that load). Observing another element stops the first.
   */
  observe(el: Element, measure: (el: Element) => number | null): void {
    this.stop()
    const check = () => { const h = measure(el); if (h !== null && Number.isFinite(h)) this.growTo(h) }
    this.watch = this.watchSizes(check)
    this.watch.observe(el)
    check()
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
