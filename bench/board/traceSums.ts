// Sums of a bench trace (BENCH_TRACE): per file, the frames that layerised the page and what it cost, and the
// main thread's paint and the raster tasks. A frame whose layerising takes under 1 ms only updated the compositor.
// `updates` counts the frames that layerised the page in full (PaintArtifactCompositor::Update); the others only
// repainted layers in place or moved them (a repaint in place of a throttled board also takes a millisecond or two).
// The median of the last eight updates is what a frame that mounts pays at the end of a fill, most of it mounted.
//
//   cd web && npx jiti ../bench/board/traceSums.ts /tmp/x-*.json
//
// TRACE_LAYERS=5 adds the five layers of most raster time: their tiles and in how many commits they were rastered
// (a layer rastered again in full shows as hundreds of tiles in each of several commits). BENCH_LAYERS=1 on the
// bench names the largest layers by id. TRACE_COMMITS=33 adds the commits whose raster took 33 ms or more, each with
// its layers' share (raster tasks of one commit run on several workers, so this is work, not the frame's wait).
import { readFileSync } from 'node:fs'

type TraceEvent = { ph: string; name: string; ts?: number; dur?: number; args?: { tileData?: { layerId?: number; sourceFrameNumber?: number } } }
const ms = (us: number) => Math.round(us / 100) / 10
for (const file of process.argv.slice(2)) {
  const raw = JSON.parse(readFileSync(file, 'utf8')) as TraceEvent[] | { traceEvents: TraceEvent[] }
  const events = (Array.isArray(raw) ? raw : raw.traceEvents).filter((e) => e.ph === 'X')
  const total = (name: string) => ms(events.filter((e) => e.name === name).reduce((s, e) => s + (e.dur ?? 0), 0))
  const layerise = events.filter((e) => e.name === 'Layerize').map((e) => e.dur ?? 0).sort((a, b) => a - b)
  const full = layerise.filter((d) => d >= 1000)
  const updates = events.filter((e) => e.name === 'PaintArtifactCompositor::Update')
  // The last eight full updates of a fill: the fixed part of a frame with (nearly) everything mounted.
  const last = updates.sort((a, b) => (a.ts ?? 0) - (b.ts ?? 0)).slice(-8).map((e) => e.dur ?? 0).sort((a, b) => a - b)
  console.log(`${file}: ${layerise.length} frames, ${full.length} layerised in full (median ${ms(full[full.length >> 1] ?? 0)} ms), `
    + `updates ${updates.length} (${total('PaintArtifactCompositor::Update')} ms), `
    + `layerise ${total('Layerize')} ms, paint ${total('Paint')} ms, raster ${total('RasterTask')} ms, last 8 updates median ${ms(last[last.length >> 1] ?? 0)} ms`)
  const over = Number(process.env.TRACE_COMMITS ?? 0)
  if (over) {
    const commits = new Map<number, Map<number, number>>()
    for (const e of events) {
      const t = e.name === 'RasterTask' ? e.args?.tileData : undefined
      if (t?.layerId === undefined) continue
      const c = commits.get(t.sourceFrameNumber ?? -1) ?? new Map<number, number>()
      c.set(t.layerId, (c.get(t.layerId) ?? 0) + (e.dur ?? 0))
      commits.set(t.sourceFrameNumber ?? -1, c)
    }
    for (const [n, c] of [...commits].sort((a, b) => a[0] - b[0])) {
      const sum = [...c.values()].reduce((a, b) => a + b, 0)
      if (sum < over * 1000) continue
      const parts = [...c].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([id, us]) => `layer ${id} ${ms(us)}`).join(', ')
      console.log(`  commit ${n}: raster ${ms(sum)} ms (${parts})`)
    }
  }
  const top = Number(process.env.TRACE_LAYERS ?? 0)
  if (!top) continue
  const layers = new Map<number, { us: number; tiles: number; commits: Set<number> }>()
  for (const e of events) {
    const t = e.name === 'RasterTask' ? e.args?.tileData : undefined
    if (t?.layerId === undefined) continue
    const l = layers.get(t.layerId) ?? { us: 0, tiles: 0, commits: new Set<number>() }
    l.us += e.dur ?? 0
    l.tiles++
    l.commits.add(t.sourceFrameNumber ?? -1)
    layers.set(t.layerId, l)
  }
  for (const [id, l] of [...layers].sort((a, b) => b[1].us - a[1].us).slice(0, top)) console.log(`  layer ${id}: raster ${ms(l.us)} ms, ${l.tiles} tiles in ${l.commits.size} commits`)
}
