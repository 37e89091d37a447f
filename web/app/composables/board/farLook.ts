// The page's colours and paper for the far canvas, read from the style sheet once per page. Reading a computed style
// forces the page's style to be worked out, so it is read while the page is idle, not in a frame that mounts records.
let values: Map<string, string> | null = null
let paper: HTMLImageElement | null = null
let bitmap: ImageBitmap | null = null
const waiting = new Set<() => void>()

function read(): Map<string, string> {
  if (!values) values = new Map()
  return values
}

/** A custom property of the page's root, read once. */
export function pageProperty(name: string): string {
  const v = read()
  let s = v.get(name)
  if (s === undefined) { s = getComputedStyle(document.documentElement).getPropertyValue(name).trim(); v.set(name, s) }
  return s
}

/** The paper tile once loaded, as a bitmap ready to paint, else null; `ready` runs when it has loaded. */
export function pagePaper(ready: () => void): ImageBitmap | null {
  if (bitmap) return bitmap
  waiting.add(ready)
  if (!paper) {
    const url = /url\(["']?([^"')]+)["']?\)/.exec(pageProperty('--tile-paper'))?.[1]
    if (!url) return null
    paper = new Image()
    paper.onload = () => createImageBitmap(paper!).then((b) => { bitmap = b; for (const f of waiting) f(); waiting.clear() }, () => {})
    paper.src = url
  }
  return null
}

/** Reads what the far canvas will need while the page is idle. */
export function warmFarLook(names: readonly string[]): void {
  const idle = (window as { requestIdleCallback?: (f: () => void) => void }).requestIdleCallback ?? ((f: () => void) => setTimeout(f, 200))
  idle(() => { for (const n of names) pageProperty(n); pagePaper(() => {}) })
}
