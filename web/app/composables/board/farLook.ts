// The page's colours, textures and fonts for the far canvas, read from the style sheet once per page. Reading a
// computed style forces the page's style to be worked out, so it is read while the page is idle, not in a frame
// that mounts records.
let values: Map<string, string> | null = null
const pictures = new Map<string, { image: HTMLImageElement; bitmap: ImageBitmap | null; pattern: CanvasPattern | null; waiting: Set<() => void> }>()
/**
 * The side a texture is kept at for the far canvas: far out a 2048 px tile is a few hundred device px, and making
 * a pattern of the full tile costs a long frame on a phone.
 */
const FAR_TEXTURE_PX = 1024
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

function picture(url: string, ready: () => void) {
  let p = pictures.get(url)
  if (!p) {
    const entry = { image: new Image(), bitmap: null as ImageBitmap | null, pattern: null as CanvasPattern | null, waiting: new Set<() => void>() }
    p = entry
    pictures.set(url, entry)
    entry.image.onload = () => {
      const w = entry.image.naturalWidth
      const h = entry.image.naturalHeight
      const k = Math.min(1, FAR_TEXTURE_PX / Math.max(w, h, 1))
      const opts: ImageBitmapOptions = k < 1 ? { resizeWidth: Math.round(w * k), resizeHeight: Math.round(h * k), resizeQuality: 'high' } : {}
      createImageBitmap(entry.image, opts).then((b) => {
        entry.bitmap = b
        // A pattern is not bound to a canvas: made here, while the page is idle, not in the frame that paints.
        if (typeof OffscreenCanvas !== 'undefined') entry.pattern = new OffscreenCanvas(1, 1).getContext('2d')?.createPattern(b, 'repeat') ?? null
        for (const f of entry.waiting) f()
        entry.waiting.clear()
      }, () => {})
    }
    entry.image.src = url
  }
  if (!p.bitmap) p.waiting.add(ready)
  return p
}

/** A picture once loaded, as a bitmap ready to paint (a tile at most FAR_TEXTURE_PX a side), else null; `ready` runs when it has loaded. */
export function pagePicture(url: string | null, ready: () => void): ImageBitmap | null {
  return url ? picture(url, ready).bitmap : null
}

/** A repeating pattern of a picture once loaded, else null. */
export function pagePattern(url: string | null, ready: () => void): CanvasPattern | null {
  return url ? picture(url, ready).pattern : null
}

/** The paper tile once loaded, as a bitmap and a pattern, else null; `ready` runs when it has loaded. */
export const pagePaper = (ready: () => void) => {
  const url = urlOf(pageProperty('--tile-paper'))
  const bitmap = pagePicture(url, ready)
  return bitmap && { bitmap, pattern: pagePattern(url, ready) }
}
/** The grain tile once loaded, else null. */
export const pageGrain = (ready: () => void) => {
  const url = urlOf(pageProperty('--tile-grain'))
  const bitmap = pagePicture(url, ready)
  return bitmap && { bitmap, pattern: pagePattern(url, ready) }
}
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
