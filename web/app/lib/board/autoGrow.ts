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
