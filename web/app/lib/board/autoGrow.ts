// Records with growing content only ever grow, and never fight a person who shrank them.
export class AutoGrow {
  private remembered: number | null = null

  constructor(private readonly height: () => number, private readonly write: (height: number) => void) {}

  growTo(next: number): void {
    const current = this.height()
    if (this.remembered !== null && current < this.remembered - 0.5) this.remembered = null
    if (current >= next) return
    if (this.remembered !== null && Math.abs(next - this.remembered) <= 1) return
    this.write(next)
    this.remembered = next
  }

  reset(): void { this.remembered = null }
}

/**
 * Grows a record while an element of its face grows: `measure` turns the element into the record height its content
 * needs. Returns the operation that stops watching.
 */
export function observeGrowth(element: Element, grow: AutoGrow, measure: (element: Element) => number): () => void {
  const check = () => grow.growTo(measure(element))
  const observer = new ResizeObserver(check)
  observer.observe(element)
  check()
  return () => observer.disconnect()
}

/** After a form closes the record fits its content exactly, shrinking too; returns whether it wrote. */
export function fitHeight(grow: AutoGrow, current: number, wanted: number, write: (height: number) => void): boolean {
  grow.reset()
  if (Math.abs(wanted - current) < 1) return false
  write(wanted)
  return true
}
