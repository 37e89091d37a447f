// The raster scale of the largest layers in a bench trace, snapshot by snapshot: at which scale the compositor
// rasters each layer against the scale it is shown at, and how many tiles each tiling holds. A layer rastered well
// above the scale it is shown at needs that ratio squared in tiles to cover the view.
//
//   cd web && BENCH_RUNS=zoom BENCH_TRACE=/tmp/x BENCH_TRACE_CATEGORIES=disabled-by-default-cc.debug npx jiti ../bench/board/bench.ts
//   npx jiti ../bench/board/traceScales.ts /tmp/x-zoom-in-and-out.json
//
// TRACE_SCALE_LAYERS=n picks how many layers per snapshot (the largest by bounds, default 3).
import { readFileSync } from 'node:fs'

interface Tiling { content_scale: number; num_tiles: number }
interface Layer {
  layer_id: number; layer_name?: string; bounds: { width: number; height: number }; ideal_contents_scale?: number
  raster_scales?: { contents_scale: number[]; source_scale: number[] }; tilings?: Tiling[]; compositing_reasons?: string[]
}
type TraceEvent = { ph: string; name: string; ts?: number; args?: { snapshot?: { active_tree?: { source_frame_number: number; layers: Layer[] } } } }

const fixed = (v: number | undefined) => (v === undefined ? '?' : v.toFixed(3))
const top = Number(process.env.TRACE_SCALE_LAYERS ?? 3)
for (const file of process.argv.slice(2)) {
  const raw = JSON.parse(readFileSync(file, 'utf8')) as TraceEvent[] | { traceEvents: TraceEvent[] }
  const events = Array.isArray(raw) ? raw : raw.traceEvents
  const t0 = events.reduce((m, e) => (e.ts ? Math.min(m, e.ts) : m), Infinity)
  const shots = events.filter((e) => e.ph === 'I' && e.name === 'LayerTreeHostImpl:snapshot' && e.args?.snapshot?.active_tree)
  console.log(`${file}: ${shots.length} snapshots${shots.length ? '' : ' (trace with BENCH_TRACE_CATEGORIES=disabled-by-default-cc.debug)'}`)
  for (const e of shots) {
    const tree = e.args!.snapshot!.active_tree!
    console.log(`  ${Math.round(((e.ts ?? t0) - t0) / 1000)} ms, commit ${tree.source_frame_number}`)
    const area = (l: Layer) => l.bounds.width * l.bounds.height
    for (const l of tree.layers.filter((l) => l.tilings?.length).sort((a, b) => area(b) - area(a)).slice(0, top)) {
      const name = (l.layer_name ?? '').replace(/^.*?\) /, '')
      const tilings = l.tilings!.map((t) => `${fixed(t.content_scale)} (${t.num_tiles} tiles)`).join(', ')
      console.log(`    layer ${l.layer_id} ${name} ${l.bounds.width} x ${l.bounds.height}: shown at ${fixed(l.ideal_contents_scale)}, `
        + `rastered at ${fixed(l.raster_scales?.contents_scale[0])}; tilings ${tilings}`)
    }
  }
}
