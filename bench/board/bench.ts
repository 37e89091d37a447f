// Frame times of the board in Chromium: panning and zooming 2,000 records and 1,000 threads, and a peer
// dragging 50 records, and panning far out at 12 %; DOM size. Run from web/: npx jiti ../bench/board/bench.ts (after `npm run generate`).
import { writeFileSync } from 'node:fs'
import { launchBrowser, startHost } from '../../web/e2e/harness'
import { openBoardPeer } from '../../web/e2e/boardPeer'

const RECORDS = Number(process.env.BENCH_RECORDS ?? 2000)
const THREADS = Number(process.env.BENCH_THREADS ?? 1000)
const SECONDS = Number(process.env.BENCH_SECONDS ?? 4)
const TILT = process.env.BENCH_TILT === '1'
const KINDS = ['text', 'label', 'poll', 'todo', 'event'] as const

const host = await startHost()
const peer = await openBoardPeer(host, 'benchboard')
const cols = 50
peer.model.transact(() => {
  for (let i = 0; i < RECORDS; i++) {
    // BENCH_TILT=1 turns each record by up to 1.5 degrees either way, as records placed by hand are.
    const rotation = TILT ? (((i * 37) % 31) - 15) / 10 : 0
    const type = KINDS[i % KINDS.length]!
    // BENCH_EVENT_HEIGHT=572 seeds events at the height their form grows them to on the device that places them
    // (else each grows, and writes its height, the first time it is drawn at a readable size).
    const height = type === 'event' && process.env.BENCH_EVENT_HEIGHT ? { height: Number(process.env.BENCH_EVENT_HEIGHT) } : {}
    peer.model.createObject({ id: `r${i}`, type, x: (i % cols) * 340, y: Math.floor(i / cols) * 320, rotation, content: `Record ${i}`, ...height })
  }
  for (let t = 0; t < THREADS; t++) {
    const a = (t * 7) % RECORDS
    const b = (a + 1 + (t % 3) * cols) % RECORDS
    peer.model.createConnection({ id: `t${t}`, sourceObjectId: `r${a}`, sourcePinId: `r${a}-pin-top-left`, targetObjectId: `r${b}`, targetPinId: `r${b}-pin-top-left`, style: (['red', 'twine', 'chalk', 'dashed'] as const)[t % 4] })
  }
})

const browser = await launchBrowser()
const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
// BENCH_INIT: a script run in the page before the client (for experiments behind a page flag).
if (process.env.BENCH_INIT) await page.addInitScript(process.env.BENCH_INIT)
await page.goto(`${host.url}/board/benchboard`)
await page.locator('[data-testid="board"][data-status="ready"]').waitFor({ timeout: 60000 })
// Opened far out, the board may be painted on the far canvas alone.
await page.locator('[data-board-record], [data-testid="far-canvas"]').first().waitFor({ state: 'attached' })
if (process.env.BENCH_CSS) await page.addStyleTag({ content: process.env.BENCH_CSS })
await page.waitForTimeout(1000)

/** Drives one wheel event per display frame for `seconds` and records the frame intervals and the handler cost. */
async function run(kind: 'pan' | 'zoom' | 'idle', seconds: number) {
  return await page.evaluate(async ([kind, seconds]) => {
    const board = document.querySelector('[data-testid="board"]') as HTMLElement
    const r = board.getBoundingClientRect()
    const intervals: number[] = []
    const work: number[] = []
    let last = 0
    let i = 0
    const end = performance.now() + (seconds as number) * 1000
    await new Promise<void>((done) => {
      const frame = (t: number) => {
        if (last) intervals.push(t - last)
        last = t
        if (t > end) { done(); return }
        const t0 = performance.now()
        if (kind === 'pan') {
          const phase = Math.floor(i / 90) % 4
          const dx = [12, 0, -12, 0][phase]!
          const dy = [0, 9, 0, -9][phase]!
          board.dispatchEvent(new WheelEvent('wheel', { deltaX: dx, deltaY: dy, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
        } else if (kind === 'zoom') {
          const dir = Math.floor(i / 60) % 2 === 0 ? 1 : -1
          board.dispatchEvent(new WheelEvent('wheel', { deltaY: 8 * dir, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
        }
        // Layout and style of what the event changed, measured with the handler.
        void board.offsetHeight
        work.push(performance.now() - t0)
        i++
        requestAnimationFrame(frame)
      }
      requestAnimationFrame(frame)
    })
    const q = (a: number[], p: number) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]! }
    return {
      frames: intervals.length,
      p50: q(intervals, 0.5), p95: q(intervals, 0.95), max: Math.max(...intervals),
      workP50: q(work, 0.5), workP95: q(work, 0.95),
      records: document.querySelectorAll('[data-board-record]').length,
      painted: Number(document.querySelector('[data-testid="far-canvas"]')?.getAttribute('data-count') ?? 0),
      threads: document.querySelectorAll('.thread[data-thread-id]').length,
      nodes: document.getElementsByTagName('*').length,
    }
  }, [kind, seconds] as const)
}

/**
 * Zooms to `zoom` about the view's centre and waits until the drawn records stop changing (no record mounted or
 * unmounted for 500 ms and three frames, at most 30 s); returns how long the board took to fill and its frame intervals meanwhile.
 * The recorder starts before the first wheel step, so a frame that mounts everything at once is counted too.
 */
const zoomTo = async (zoom: number) => {
  const fill = await page.evaluate(async (z) => {
    const el = document.querySelector('[data-testid="board-world"]') as HTMLElement
    const cur = Number(/scale\(([\d.]+)\)/.exec(el.style.transform)?.[1] ?? 1)
    const board = document.querySelector('[data-testid="board"]') as HTMLElement
    const r = board.getBoundingClientRect()
    const start = performance.now()
    let changed = start
    // Settled: no change for 500 ms and three frames (one long frame alone is no pause in mounting).
    let quietFrames = 0
    const seen = new MutationObserver(() => { changed = performance.now(); quietFrames = 0 })
    // The far canvas is painted over several frames and says so (`data-painting`): its end is a change too.
    seen.observe(el, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-painting'] })
    const intervals: number[] = []
    let last = 0
    const done = new Promise<void>((resolve) => {
      const frame = (t: number) => {
        if (last) intervals.push(t - last)
        last = t
        quietFrames++
        const now = performance.now()
        if ((now - changed > 500 && quietFrames > 3) || now - start > 30000) resolve()
        else requestAnimationFrame(frame)
      }
      requestAnimationFrame(frame)
    })
    // One wheel step multiplies the zoom by exp(-deltaY * 0.01) for a trackpad pinch.
    let at = cur
    while (Math.abs(Math.log(at / z)) > 0.02) {
      const d = Math.max(-10, Math.min(10, -Math.log(z / at) / 0.01))
      board.dispatchEvent(new WheelEvent('wheel', { deltaY: d, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
      const next = Number(/scale\(([\d.]+)\)/.exec(el.style.transform)?.[1] ?? at)
      if (next === at) break
      at = next
    }
    await done
    seen.disconnect()
    const q = (a: number[], p: number) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))] ?? 0 }
    return {
      fillMs: Math.round(changed - start), frames: intervals.length, p50: q(intervals, 0.5), p95: q(intervals, 0.95), max: Math.max(0, ...intervals),
      records: document.querySelectorAll('[data-board-record]').length, nodes: document.getElementsByTagName('*').length,
      painted: Number(document.querySelector('[data-testid="far-canvas"]')?.getAttribute('data-count') ?? 0),
    }
  }, zoom)
  await page.waitForTimeout(500)
  return fill
}

const cdp = await page.context().newCDPSession(page)
await cdp.send('Performance.enable')
// BENCH_THROTTLE=4 slows the page's CPU fourfold, as a stand-in for a phone.
if (process.env.BENCH_THROTTLE) await cdp.send('Emulation.setCPUThrottlingRate', { rate: Number(process.env.BENCH_THROTTLE) })
const metrics = async () => Object.fromEntries(((await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] }).metrics.map((m) => [m.name, m.value]))
const timed = async (fn: () => Promise<Record<string, unknown>>) => {
  const a = await metrics()
  const out = await fn()
  const b = await metrics()
  const ms = (k: string) => Math.round((b[k]! - a[k]!) * 1000)
  return {
    ...out, jsHeapMB: Math.round(b.JSHeapUsedSize! / 1e5) / 10,
    mainThreadMs: { task: ms('TaskDuration'), script: ms('ScriptDuration'), style: ms('RecalcStyleDuration'), layout: ms('LayoutDuration') },
  }
}
type ProfileNode = { id: number; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }
// BENCH_PROFILE=prefix writes the page's JS profile of each run to prefix-<run>.cpuprofile and adds its ten
// functions of most self time (file:line:column of the built client) to the run's figures.
const profiled = async (name: string, fn: () => Promise<Record<string, unknown>>) => {
  const prefix = process.env.BENCH_PROFILE
  if (!prefix) return await timed(fn)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  const out = await timed(fn)
  const { profile } = (await cdp.send('Profiler.stop')) as { profile: { nodes: ProfileNode[]; samples: number[]; timeDeltas: number[] } }
  writeFileSync(`${prefix}-${name.replace(/[^a-z0-9]+/gi, '-')}.cpuprofile`, JSON.stringify(profile))
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]))
  const self = new Map<string, number>()
  profile.samples.forEach((id, i) => {
    const f = byNode.get(id)!.callFrame
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000)
  })
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 10).map(([k, ms]) => `${Math.round(ms)} ms ${k}`)
  return { ...out, profileTop: top }
}
// BENCH_TRACE=prefix writes a Chromium trace of each run to prefix-<run>.json (for finding paint and raster cost);
// BENCH_TRACE_STACKS=1 adds the script stack of each forced style and layout; BENCH_TRACE_CATEGORIES=a,b adds
// trace categories (e.g. disabled-by-default-devtools.timeline.invalidationTracking: what each style recalc was for).
const traced = async (name: string, fn: () => Promise<Record<string, unknown>>) => {
  const prefix = process.env.BENCH_TRACE
  if (!prefix) return await profiled(name, fn)
  await browser.startTracing(page, { path: `${prefix}-${name.replace(/[^a-z0-9]+/gi, '-')}.json`, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'cc', 'viz', 'blink', 'gpu', 'benchmark', ...(process.env.BENCH_TRACE_STACKS ? ['disabled-by-default-devtools.timeline.stack'] : []), ...(process.env.BENCH_TRACE_CATEGORIES?.split(',') ?? [])] })
  try { return await timed(fn) } finally { await browser.stopTracing() }
}
const results: Record<string, unknown> = {}
// BENCH_RUNS=a,b keeps the runs whose names contain one of the words (e.g. "40,12,peer").
const only = process.env.BENCH_RUNS?.split(',').filter(Boolean)
const wanted = (name: string) => !only || only.some((w) => name.includes(w))
// BENCH_READ: an expression read from the page after each run and added to its figures (with BENCH_INIT, e.g. what a
// MutationObserver counted).
const read = async () => (process.env.BENCH_READ ? { read: await page.evaluate(process.env.BENCH_READ) } : {})
const measure = async (name: string, fn: () => Promise<Record<string, unknown>>) => { if (wanted(name)) results[name] = { ...(await traced(name, fn)), ...(await read()) } }
/** The page's compositor layers while the camera pans (BENCH_LAYERS=1; and in a peer's drag), by the reason the browser gives for each. */
async function layers(moving = () => run('pan', 1)) {
  const pan = moving()
  await page.waitForTimeout(500)
  await cdp.send('DOM.enable')
  await cdp.send('LayerTree.enable')
  const tree = await new Promise<{ layers?: { layerId: string; backendNodeId?: number; width: number; height: number; drawsContent?: boolean }[] }>((done) => cdp.once('LayerTree.layerTreeDidChange', done))
  const reasons: Record<string, number> = {}
  // And the elements the layers are for (their first class), to tell which part of the page is layered.
  const owners: Record<string, number> = {}
  // The area of each owner's drawing layers in their own px (before their transform), in screens of 1280 x 800:
  // software compositing draws every quad of every layer in every frame.
  const screens: Record<string, number> = {}
  // The largest drawing layers by id, to find a trace's RasterTask layerId among them.
  const largest: string[] = []
  for (const l of tree.layers ?? []) {
    const r = (await cdp.send('LayerTree.compositingReasons', { layerId: l.layerId }).catch(() => ({}))) as { compositingReasonIds?: string[] }
    const key = (r.compositingReasonIds ?? []).join('+') || 'none'
    reasons[key] = (reasons[key] ?? 0) + 1
    const node = l.backendNodeId ? ((await cdp.send('DOM.describeNode', { backendNodeId: l.backendNodeId }).catch(() => ({}))) as { node?: { localName?: string; attributes?: string[] } }).node : undefined
    const attrs = node?.attributes ?? []
    const cls = attrs[attrs.indexOf('class') + 1]?.split(' ')[0]
    const owner = `${key}: ${node ? `${node.localName}${attrs.includes('class') && cls ? `.${cls}` : ''}` : `(${l.width} x ${l.height})`}`
    owners[owner] = (owners[owner] ?? 0) + 1
    if (l.drawsContent) screens[owner] = Math.round(((screens[owner] ?? 0) + (l.width * l.height) / (1280 * 800)) * 100) / 100
    if (l.drawsContent && l.width * l.height >= 1280 * 800 / 4) largest.push(`${l.layerId} ${owner} ${l.width} x ${l.height}`)
  }
  await cdp.send('LayerTree.disable')
  await pan
  return { layers: tree.layers?.length ?? 0, reasons, owners, screens, largest }
}
// BENCH_LAYERS=1 counts the layers at 100 %, 40 % and 12 % first (BENCH_LAYERS_AT=0.4 picks the zooms).
if (process.env.BENCH_LAYERS) {
  for (const z of (process.env.BENCH_LAYERS_AT ?? '1,0.4,0.12').split(',').map(Number)) { await zoomTo(z); results[`layers at ${z * 100} %`] = await layers() }
}
await zoomTo(1)
await measure('rest at 100 %', () => run('idle', 1))
await measure('pan at 100 %', () => run('pan', SECONDS))
// A fill is traced or profiled like a run when asked for by name; else it only moves the view.
const fill = async (name: string, zoom: number) => { if (wanted(name)) results[name] = await traced(name, () => zoomTo(zoom)); else await zoomTo(zoom) }
await fill('fill at 40 %', 0.4)
await measure('pan at 40 %', () => run('pan', SECONDS))
await measure('zoom in and out', () => run('zoom', SECONDS))
// Far out, where records show their paper alone.
if (wanted('pan at 12 %') || wanted('fill back')) {
  await fill('fill at 12 %', 0.12)
  await page.waitForTimeout(1000)
  await measure('pan at 12 %', () => run('pan', SECONDS))
  // And back in from the far canvas to just above the far zoom: every painted record in view turns to its face again.
  await fill('fill back at 18 %', 0.18)
}
await zoomTo(1)

// A peer drags 50 records that are on screen: one presence update per 16 ms, as a device sends them.
const visible = await page.evaluate(() => [...document.querySelectorAll('[data-board-record]')].map((e) => e.getAttribute('data-record-id')!).slice(0, 50))
const starts = visible.map((id) => peer.model.record(id)!)
let step = 0
const timer = setInterval(() => {
  step++
  const objects: Record<string, { x: number; y: number }> = {}
  for (const r of starts) objects[r.id] = { x: r.x + 20 * Math.round((Math.sin(step / 20) * 100) / 20), y: r.y + step % 40 }
  peer.session.awareness!.setLocalStateField('drag', { objects })
  peer.session.awareness!.setLocalStateField('pointer', { x: 400 + step, y: 300 })
}, 16)
await page.waitForTimeout(300)
if (process.env.BENCH_LAYERS) results['layers in a peer drag'] = await layers(() => run('idle', 1))
await measure('peer drags 50 records', () => run('idle', SECONDS))
clearInterval(timer)
peer.session.awareness!.setLocalStateField('drag', null)

console.log(JSON.stringify({ records: RECORDS, threads: THREADS, throttle: Number(process.env.BENCH_THROTTLE ?? 1), results }, null, 2))
await browser.close()
peer.close()
await host.close()
