// A bare page that shows at which scale the compositor rasters a camera's world and a layer of lines inside it
// while the world zooms out (20 steps of exp(-0.08) per frame from START, default 1), with the world's transform
// held by a paused animation as the board holds it. Writes /tmp/raster-probe-<V>.json; read it with traceScales.ts.
//
//   cd web && V=A npx jiti ../bench/board/rasterScaleProbe.ts && npx jiti ../bench/board/traceScales.ts /tmp/raster-probe-A.json
//
// V=A the lines' layer with will-change: transform (as the board's threads); D without it; W as A, and at rest its
// will-change is opacity for two frames, then transform again; R as A, and at rest will-change auto for two
// frames. WORLD_WILL_CHANGE=1 gives the world will-change: transform too (as the board's world while it moves).
import { launchBrowser } from '../../web/e2e/harness'

const variant = process.env.V ?? 'A'
const start = Number(process.env.START ?? 1)
const browser = await launchBrowser()
const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
let lines = ''
for (let i = 0; i < 3000; i++) lines += `<path d="M${(i * 7919) % 19000} ${(i * 104729) % 15000} q 150 80 300 ${(i % 7) * 40}" />`
const worldHint = process.env.WORLD_WILL_CHANGE ? 'will-change: transform;' : ''
await page.setContent(`<style>
  body { margin: 0; overflow: hidden }
  #w { position: absolute; left: 0; top: 0; transform-origin: 0 0; ${worldHint} }
  svg { position: absolute; left: 0; top: 0; width: 1px; height: 1px; overflow: visible }
  #t { ${variant === 'D' ? '' : 'will-change: transform'} }
  path { fill: none; stroke: #a8895c; stroke-width: 1.5; stroke-dasharray: 1.5 2.5; stroke-linecap: round }
</style><div id="w"><svg><rect width="19456" height="15360" fill="transparent" /></svg>
<svg id="t"><rect width="19456" height="15360" fill="transparent" />${lines}</svg></div>`)
await page.evaluate((z) => {
  const w = document.getElementById('w')!
  let held: Animation | null = null
  Object.assign(window, {
    hold(zoom: number) {
      const t = `translate(${640 - 6000 * zoom}px, ${400 - 5000 * zoom}px) scale(${zoom})`
      w.style.transform = t
      if (held) { (held.effect as KeyframeEffect).setKeyframes([{ transform: t }, { transform: t }]); return }
      held = w.animate([{ transform: t }, { transform: t }], { duration: 1, fill: 'both' })
      held.pause()
    },
  })
  ;(window as unknown as { hold: (z: number) => void }).hold(z)
}, start)
await page.waitForTimeout(800)
await browser.startTracing(page, { path: `/tmp/raster-probe-${variant}.json`, categories: ['cc', 'disabled-by-default-cc.debug'] })
await page.evaluate(async ([variant, start]) => {
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const hold = (window as unknown as { hold: (z: number) => void }).hold
  let z = start as number
  for (let i = 0; i < 20; i++) { z *= Math.exp(-0.08); hold(z); await frame() }
  await new Promise((r) => setTimeout(r, 600))
  const t = document.getElementById('t')!
  const swap = variant === 'W' ? 'opacity' : variant === 'R' ? 'auto' : ''
  if (swap) { t.style.willChange = swap; await frame(); await frame(); t.style.willChange = '' }
  await new Promise((r) => setTimeout(r, 1500))
}, [variant, start] as const)
await browser.stopTracing()
await browser.close()
