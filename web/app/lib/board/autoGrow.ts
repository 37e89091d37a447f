// Records with growing content only ever grow, and never fight a person who shrank them.

/**
 * What the element-observing mode needs of the page: a size observer that reports an element's size once after it is
 * first laid out, and again on each change (ResizeObserver in a browser). `recheck` says the element's content may
 * have changed its size (its face was drawn again); `editing`, whether focus is inside it.
 */
export interface SizeWatch { observe(el: Element): void; disconnect(): void; recheck?(): void; editing?(): boolean }
export type SizeWatchFactory = (onChange: () => void) => SizeWatch

/** What `WakingSizes` needs of a size observer. */
export interface ElementObserver { observe(el: Element): void; unobserve(el: Element): void }

/**
 * Which watched elements the page's size observer observes now. The browser checks every observed element after each
 * layout in which any of them changed, so with a board's worth of records mounted that check costs a frame's worth;
 * here an element is observed only until its size is reported, and again (`wake`) when its content may change its
 * size: a change within it, a picture or font loaded, its face drawn again, or throughout while focus is inside it
 * (an edit). A report of the size last reported runs nothing, so its watchers see what a standing observation would
 * have reported: a change of size.
 */
export class WakingSizes {
  private readonly fns = new Map<Element, Set<() => void>>()
  private readonly sizes = new Map<Element, string>()
  private readonly live = new Set<Element>()
  private readonly keptEls = new Set<Element>()
  constructor(private readonly observer: ElementObserver) {}

  /** Whether `el` is watched; `fn` runs on each change of its size from now on. */
  add(el: Element, fn: () => void): boolean {
    let fs = this.fns.get(el)
    const fresh = !fs
    if (!fs) { fs = new Set(); this.fns.set(el, fs) }
    fs.add(fn)
    this.wake(el)
    return fresh
  }

  /** Whether `el` is no longer watched at all. */
  remove(el: Element, fn: () => void): boolean {
    const fs = this.fns.get(el)
    fs?.delete(fn)
    if (!fs || fs.size) return false
    this.fns.delete(el)
    this.sizes.delete(el)
    this.keptEls.delete(el)
    if (this.live.delete(el)) this.observer.unobserve(el)
    return true
  }

  /** Observed until its next report. */
  wake(el: Element): void {
    if (!this.fns.has(el) || this.live.has(el)) return
    this.live.add(el)
    this.observer.observe(el)
  }

  wakeAll(): void { for (const el of this.fns.keys()) this.wake(el) }

  /** Observed throughout while `on`; once off, reported once more (a change meanwhile is not lost). */
  keep(el: Element, on: boolean): void {
    if (!this.fns.has(el)) return
    if (on) { this.keptEls.add(el); this.wake(el); return }
    if (!this.keptEls.delete(el)) return
    if (this.live.delete(el)) this.observer.unobserve(el)
    this.wake(el)
  }

  /** One callback of the observer: the watchers to run, of the elements whose size is not the one last reported. */
  report(entries: readonly { target: Element; size: string }[]): (() => void)[] {
    const run: (() => void)[] = []
    for (const { target, size } of entries) {
      if (!this.fns.has(target)) continue
      if (!this.keptEls.has(target) && this.live.delete(target)) this.observer.unobserve(target)
      if (this.sizes.get(target) === size) continue
      this.sizes.set(target, size)
      run.push(...this.fns.get(target)!)
    }
    return run
  }

  /** Whether focus is inside `el`. */
  kept(el: Element): boolean { return this.keptEls.has(el) }

  /** How many elements are observed now (for the bench and tests). */
  get observed(): number { return this.live.size }
}

// One observer for the whole page: records mounted in one frame are all measured in one callback after the frame's
// layout, so mounting many reads no layout of its own and no read follows another's write.
// What they write then is one document transaction (`batchGrowth`), so the board publishes its records once.
let sizes: WakingSizes | null = null
const untie = new Map<Element, () => void>()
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
function pageSizes(): WakingSizes {
  if (sizes) return sizes
  const page = new WakingSizes(new ResizeObserver((entries) => {
    // Held heights are shown after every entry is measured: a show between two reads would lay the page out again.
    const now: (() => void)[] = []
    shows = now
    try {
      const run = page.report(entries.map((e) => ({ target: e.target, size: `${e.contentRect.width}x${e.contentRect.height}` })))
      if (run.length) batch(() => { for (const f of run) f() })
    } finally { shows = null }
    for (const show of now) show()
  }))
  // Fonts and the window's size change what every face lays out to.
  document.fonts?.addEventListener('loadingdone', () => page.wakeAll())
  window.addEventListener('resize', () => page.wakeAll())
  sizes = page
  return page
}

/** Wakes `el` on what may change its content's size; returns the undoing. */
function tie(page: WakingSizes, el: Element): () => void {
  const wake = () => page.wake(el)
  const changes = new MutationObserver(wake)
  changes.observe(el, { subtree: true, childList: true, characterData: true, attributes: true })
  const focusIn = () => page.keep(el, true)
  const focusOut = (e: Event) => { if (!el.contains((e as FocusEvent).relatedTarget as Node | null)) page.keep(el, false) }
  el.addEventListener('load', wake, true)
  el.addEventListener('focusin', focusIn)
  el.addEventListener('focusout', focusOut)
  if (el.contains(document.activeElement)) page.keep(el, true)
  return () => {
    changes.disconnect()
    el.removeEventListener('load', wake, true)
    el.removeEventListener('focusin', focusIn)
    el.removeEventListener('focusout', focusOut)
  }
}

const pageWatch: SizeWatchFactory = (onChange) => {
  const mine = new Set<Element>()
  return {
    observe(el) {
      const page = pageSizes()
      if (page.add(el, onChange)) untie.set(el, tie(page, el))
      mine.add(el)
    },
    recheck() { for (const el of mine) sizes?.wake(el) },
    editing() { for (const el of mine) if (sizes?.kept(el)) return true; return false },
    disconnect() {
      for (const el of mine) if (sizes?.remove(el, onChange)) { untie.get(el)?.(); untie.delete(el) }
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
      // An edit (focus inside) grows at once.
      if (!show || !holding() || this.watch?.editing?.()) { held.delete(this); this.growTo(h); return }
      if (!this.wants(h)) return
      if (shows) shows.push(() => show(h)); else show(h)
      const first = !held.size
      held.set(this, () => { if (!this.growTo(h)) show(this.height()) })
      if (first) onHeld()
    }
    this.watch = this.watchSizes(check)
    this.watch.observe(el)
  }

  /** The observed element's content may have changed its size (its face was drawn again). */
  recheck(): void { this.watch?.recheck?.() }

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
