// What mounting a record's face costs: a Node peer puts 24 records of one kind at once into the view of a board
// at rest at about 40 % (eight by three, side by side as on the board bench), waits until all are drawn and the page is
// still, and takes them away again; FACES_ROUNDS rounds per kind. Per round the main thread's script, style and layout time and
// the elements per face (DevTools performance metrics; the median of the rounds is printed).
//
//   cd web && FACES_KINDS=event,poll BENCH_THROTTLE=4 TAVRIN_E2E_SERVE=/work/wt/bin/tavrin npx jiti ../bench/board/faces.ts
import { launchBrowser, startHost } from '../../web/e2e/harness'
import { openBoardPeer } from '../../web/e2e/boardPeer'

const COLS = 8
const COUNT = 24
const ROUNDS = Number(process.env.FACES_ROUNDS ?? 8)
const KINDS = (process.env.FACES_KINDS ?? 'event,poll,todo,text').split(',')
// Events seeded at the height their form grows them to, so that no round writes a height.
const HEIGHT: Record<string, number> = { event: 572 }

const host = await startHost()
const peer = await openBoardPeer(host, 'facesboard')
const browser = await launchBrowser()
const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
await page.goto(`${host.url}/board/facesboard`)
await page.locator('[data-testid="board"][data-status="ready"]').waitFor({ timeout: 60000 })
const cdp = await page.context().newCDPSession(page)
await cdp.send('Performance.enable')
if (process.env.BENCH_THROTTLE) await cdp.send('Emulation.setCPUThrottlingRate', { rate: Number(process.env.BENCH_THROTTLE) })
const metrics = async () => Object.fromEntries(((await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] }).metrics.map((m) => [m.name, m.value]))
const still = () => page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))))
const count = (n: number) => page.waitForFunction((n) => document.querySelectorAll('[data-board-record]').length === n, n, { timeout: 60000 })
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]!
// Zoom out to 40 % about the view's centre, then read where the view's top left lies on the board.
const origin = await page.evaluate(async () => {
  const world = document.querySelector('[data-testid="board-world"]') as HTMLElement
  const board = document.querySelector('[data-testid="board"]') as HTMLElement
  const scale = () => Number(/scale\(([\d.]+)\)/.exec(world.style.transform)?.[1] ?? 1)
  const r = board.getBoundingClientRect()
  for (let i = 0; i < 200 && scale() > 0.4; i++) {
    board.dispatchEvent(new WheelEvent('wheel', { deltaY: 10, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))
    await new Promise(requestAnimationFrame)
  }
  const w = world.getBoundingClientRect()
  return { x: (r.left - w.left) / scale(), y: (r.top - w.top) / scale(), scale: scale() }
})
await still()

const out: Record<string, unknown> = {}
for (const kind of KINDS) {
  const rounds: { script: number; style: number; layout: number; task: number }[] = []
  let elements = 0
  for (let r = 0; r < ROUNDS; r++) {
    const ids = Array.from({ length: COUNT }, (_, i) => `${kind}-${r}-${i}`)
    await still()
    const a = await metrics()
    peer.model.transact(() => ids.forEach((id, i) => peer.model.createObject({ id, type: kind, x: origin.x + 120 + (i % COLS) * 340, y: origin.y + 80 + Math.floor(i / COLS) * 620, content: `Record ${i}`, ...(HEIGHT[kind] ? { height: HEIGHT[kind] } : {}) })))
    await count(COUNT)
    await still()
    const b = await metrics()
    elements = await page.evaluate(() => { const r = document.querySelector('[data-board-record]')!; return r.querySelectorAll('*').length + 1 })
    const d = (k: string) => Math.round((b[k]! - a[k]!) * 1000)
    rounds.push({ script: d('ScriptDuration'), style: d('RecalcStyleDuration'), layout: d('LayoutDuration'), task: d('TaskDuration') })
    peer.model.transact(() => peer.model.deleteObjects(ids))
    await count(0)
  }
  out[kind] = { elements, script: median(rounds.map((x) => x.script)), style: median(rounds.map((x) => x.style)), layout: median(rounds.map((x) => x.layout)), task: median(rounds.map((x) => x.task)), tasks: rounds.map((x) => x.task) }
}
console.log(JSON.stringify({ count: COUNT, zoom: origin.scale, rounds: ROUNDS, throttle: Number(process.env.BENCH_THROTTLE ?? 1), faces: out }))
peer.close()
await browser.close()
await host.close()
