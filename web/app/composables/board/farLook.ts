// The page's colours, textures and fonts for the far canvas, read from the style sheet once per page. Reading a
// computed style forces the page's style to be worked out, so it is read while the page is idle, not in a frame
// that mounts records.
let values: Map<string, string> | null = null
const pictures = new Map<string, { image: HTMLImageElement; bitmap: ImageBitmap | null; waiting: Set<() => void> }>()
const fonts = new Map<string, boolean>()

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

/** The url of a `url(...)` in a property's value. */
const urlOf = (css: string) => /url\(["']?([^"')]+)["']?\)/.exec(css)?.[1] ?? null

/** A picture once loaded, as a bitmap ready to paint, else null; `ready` runs when it has loaded. */
export function pagePicture(url: string | null, ready: () => void): ImageBitmap | null {
  if (!url) return null
  let p = pictures.get(url)
  if (p?.bitmap) return p.bitmap
  if (!p) {
    const entry = { image: new Image(), bitmap: null as ImageBitmap | null, waiting: new Set<() => void>() }
    p = entry
    pictures.set(url, entry)
    entry.image.onload = () => createImageBitmap(entry.image).then((b) => { entry.bitmap = b; for (const f of entry.waiting) f(); entry.waiting.clear() }, () => {})
    entry.image.src = url
  }
  p.waiting.add(ready)
  return null
}

/** The paper tile once loaded, else null; `ready` runs when it has loaded. */
export const pagePaper = (ready: () => void) => pagePicture(urlOf(pageProperty('--tile-paper')), ready)
/** The grain tile once loaded, else null. */
export const pageGrain = (ready: () => void) => pagePicture(urlOf(pageProperty('--tile-grain')), ready)
/** The pin's picture (the `.board-pin` background), once loaded, else null. */
export const PIN_PICTURE = '/board/pin.webp'
export const pagePin = (ready: () => void) => pagePicture(PIN_PICTURE, ready)

/** Whether a font is loaded for painting; one that is not starts loading, and `ready` runs when it has. */
export function pageFont(css: string, ready: () => void): boolean {
  const known = fonts.get(css)
  if (known !== undefined) return known
  if (typeof document === 'undefined' || !document.fonts || document.fonts.check(css)) { fonts.set(css, true); return true }
  fonts.set(css, false)
  document.fonts.load(css).then(() => { fonts.set(css, true); ready() }, () => fonts.set(css, true))
  return false
}

/** Reads what the far canvas will need while the page is idle. */
export function warmFarLook(names: readonly string[], fontsUsed: readonly string[] = []): void {
  const idle = (window as { requestIdleCallback?: (f: () => void) => void }).requestIdleCallback ?? ((f: () => void) => setTimeout(f, 200))
  idle(() => {
    for (const n of names) pageProperty(n)
    pagePaper(() => {}); pageGrain(() => {}); pagePin(() => {})
    for (const f of fontsUsed) pageFont(f, () => {})
  })
}
