// Sums of a bench trace (BENCH_TRACE): per file, the frames that layerised the page and what it cost, and the
// main thread's paint and the raster tasks. A frame whose layerising takes under 1 ms only updated the compositor.
//
//   cd web && npx jiti ../bench/board/traceSums.ts /tmp/x-*.json
import { readFileSync } from 'node:fs'

type TraceEvent = { ph: string; name: string; dur?: number }
const ms = (us: number) => Math.round(us / 100) / 10
for (const file of process.argv.slice(2)) {
  const raw = JSON.parse(readFileSync(file, 'utf8')) as TraceEvent[] | { traceEvents: TraceEvent[] }
  const events = (Array.isArray(raw) ? raw : raw.traceEvents).filter((e) => e.ph === 'X')
  const total = (name: string) => ms(events.filter((e) => e.name === name).reduce((s, e) => s + (e.dur ?? 0), 0))
  const layerise = events.filter((e) => e.name === 'Layerize').map((e) => e.dur ?? 0).sort((a, b) => a - b)
  const full = layerise.filter((d) => d >= 1000)
  console.log(`${file}: ${layerise.length} frames, ${full.length} layerised in full (median ${ms(full[full.length >> 1] ?? 0)} ms), `
    + `layerise ${total('Layerize')} ms, paint ${total('Paint')} ms, raster ${total('RasterTask')} ms`)
}
