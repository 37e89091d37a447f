// The board's veneer, pre-composed once in a canvas so the page draws it as plain images: blend modes and filters
// on full-screen layers would be recomposed by the compositor on every frame of a pan.
//
// The wood sits below mid grey, where an overlay at half strength scales it by (0.5 + light): the mask is baked
// into the moving tile at the neutral spot, and what the spotlight adds on top of that becomes a screen-fixed layer
// of black (darker) or warm white (lighter) at the matching alpha.

export interface VeneerTiles { tile: string; light: string; top: string }

const MASK_MEAN = 0.45
const TOP_STRENGTH = 0.7

function load(src: string): Promise<HTMLImageElement> {
  return new Promise((ok, fail) => {
    const img = new Image()
    img.onload = () => ok(img)
    img.onerror = () => fail(new Error(`cannot load ${src}`))
    img.src = src
  })
}

function canvasOf(w: number, h: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const c = document.createElement('canvas')
  c.width = w
  c.height = h
  return [c, c.getContext('2d', { willReadFrequently: true })!]
}

const urlOf = (c: HTMLCanvasElement) => new Promise<string>((ok, fail) => c.toBlob((b) => (b ? ok(URL.createObjectURL(b)) : fail(new Error('no blob'))), 'image/png'))

/** Light factor (relative to the neutral spot) for a spot value s in 0..1. */
export function spotFactor(s: number): number {
  return (0.5 + 2 * MASK_MEAN * s) / (0.5 + MASK_MEAN)
}

/** Wood at twice its mean brightness: over wood at alpha a it scales the wood by about 1 + a. */
const LIT_WOOD: [number, number, number] = [232, 162, 112]

/** The plain-alpha pixel that scales wood by `factor`: black below 1, lit wood above. */
export function lightPixel(factor: number): [number, number, number, number] {
  if (factor <= 1) return [0, 0, 0, Math.round((1 - factor) * 255)]
  return [...LIT_WOOD, Math.round(Math.min(1, factor - 1) * 255)]
}

async function compose(base: string): Promise<VeneerTiles> {
  const [veneer, mask, spot, top] = await Promise.all(['veneer.webp', 'veneer_mask.webp', 'veneer_spotlight.webp', 'top_highlight.webp'].map((n) => load(`${base}${n}`)))
  const size = veneer!.naturalWidth
  const [tile, t] = canvasOf(size, size)
  t.filter = 'contrast(90%)'
  t.drawImage(veneer!, 0, 0, size, size)
  t.filter = 'none'
  t.globalCompositeOperation = 'overlay'
  t.globalAlpha = 0.5
  t.drawImage(mask!, 0, 0, size, size)

  const [light, l] = canvasOf(spot!.naturalWidth, spot!.naturalHeight)
  l.drawImage(spot!, 0, 0)
  const px = l.getImageData(0, 0, light.width, light.height)
  for (let i = 0; i < px.data.length; i += 4) {
    const s = (px.data[i]! + px.data[i + 1]! + px.data[i + 2]!) / 765
    const [r, g, b, a] = lightPixel(spotFactor(s))
    px.data[i] = r; px.data[i + 1] = g; px.data[i + 2] = b; px.data[i + 3] = a
  }
  l.putImageData(px, 0, 0)

  // The top highlight was screened in: lit wood, as strong as the highlight is bright.
  const [topC, tc] = canvasOf(top!.naturalWidth, top!.naturalHeight)
  tc.drawImage(top!, 0, 0)
  const tp = tc.getImageData(0, 0, topC.width, topC.height)
  for (let i = 0; i < tp.data.length; i += 4) {
    const v = (tp.data[i]! + tp.data[i + 1]! + tp.data[i + 2]!) / 765
    tp.data[i] = LIT_WOOD[0]; tp.data[i + 1] = LIT_WOOD[1]; tp.data[i + 2] = LIT_WOOD[2]; tp.data[i + 3] = Math.round(v * TOP_STRENGTH * 255)
  }
  tc.putImageData(tp, 0, 0)
  const [a, b, c] = await Promise.all([urlOf(tile), urlOf(light), urlOf(topC)])
  return { tile: a, light: b, top: c }
}

let composed: Promise<VeneerTiles | null> | null = null
/** The composed images, made once per page; null when the browser cannot make them (the plain veneer stays). */
export function veneerTiles(base = '/board/'): Promise<VeneerTiles | null> {
  composed ??= compose(base).catch(() => null)
  return composed
}
