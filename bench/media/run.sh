#!/usr/bin/env bash
# Preview time and peak memory beside vipsthumbnail, and the peak memory of a 100 MiB upload.
# Usage: bench/media/run.sh [BUILD_DIR] [FIXTURE_DIR]
set -euo pipefail
build="${1:-build}"
fixtures="${2:-/tmp/tavrin-media-bench}"
bench="$build/bench/media_preview_bench"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

"$bench" make-fixtures "$fixtures"

echo "== time: make_board_preview, side 2048 (Google Benchmark)"
"$bench" --fixtures="$fixtures"

echo "== one process per preview: wall time and peak memory (best of 3)"
for f in 12mp.jpg 24mp.jpg 12mp.png 24mp.png; do
  for tool in tavrin vipsthumbnail; do
    for i in 1 2 3; do
      if [ "$tool" = tavrin ]; then
        "$bench" measure "$bench" once "$fixtures/$f" 2048 "$out"
      else
        "$bench" measure vipsthumbnail "$fixtures/$f" --size 2048 -o "$out/vips.jpg[Q=82]"
      fi
    done | sort -t= -k2 -n | head -1 | sed "s|^|$f $tool: |"
  done
done

echo "== storing a 100 MiB upload"
"$bench" upload-memory "$out"
