#!/usr/bin/env bash
# The B4 benchmark, ycrdt and npm yjs side by side on this machine, in one run.
#   bench/ycrdt/run.sh [BUILD_DIR] [TRACE]
# Needs a built ycrdt-tool (cmake --build BUILD_DIR --target ycrdt-tool) and tools/yjs installed
# (scripts/setup runs npm ci there).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shared="${TAVRIN_SHARED_DIR:-$root/../shared}"
[ -d "$shared/data/yjs" ] || shared=/work/shared
trace="${2:-$shared/data/yjs/editing-trace-b4.json.gz}"
runs="${RUNS:-5}"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "node $(node --version), yjs $(node -p "require('$root/tools/yjs/node_modules/yjs/package.json').version")"
echo "trace: $trace"

c=$("$build/ycrdt-tool" bench "$trace" --runs "$runs")
j=$(node --expose-gc "$here/b4.mjs" "$trace" "$runs")
echo "ycrdt: $c"
echo "yjs:   $j"

node - "$c" "$j" <<'JS'
const [c, j] = process.argv.slice(2).map((s) => JSON.parse(s))
const row = (name, a, b, unit, better) => {
  const ratio = better === 'lower' ? b / a : a / b
  console.log(`${name.padEnd(28)} ${a.toFixed(1).padStart(12)} ${b.toFixed(1).padStart(12)}  ${unit.padEnd(3)} ${ratio.toFixed(1).padStart(6)}x`)
}
console.log(`${''.padEnd(28)} ${'ycrdt'.padStart(12)} ${'yjs'.padStart(12)}       yjs/ycrdt`)
row('replay (one update per patch)', c.replayMs, j.replayMs, 'ms', 'lower')
row('encode final state', c.encodeMs, j.encodeMs, 'ms', 'lower')
row('parse it back', c.parseMs, j.parseMs, 'ms', 'lower')
row('loaded document memory', c.docBytes / 1024, j.docBytes / 1024, 'KiB', 'lower')
row('encoded state size', c.stateBytes / 1024, j.stateBytes / 1024, 'KiB', 'lower')
row('emitted update bytes', c.updateBytes / 1024, j.updateBytes / 1024, 'KiB', 'lower')
JS
