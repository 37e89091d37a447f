#!/bin/bash
# Resident KiB of each heap arena of a running server, sampled every 15 s: where a memory run's
# resident growth lies (the main heap, one arena a thread that allocates). Start it beside
# `ONLY=memory node load.mjs serve`, with the executable's path as TAVRIN_SERVE gives it.
#   arena-rss.sh <executable> <output dir> [seconds, 420]
# One file a sample (named HHMMSS): "<start address> <KiB>" for every anonymous mapping that
# starts on a 16 MiB boundary (as every arena's heap does) and for [heap]; "total <KiB>" of all anonymous
# mappings. Compare two samples, e.g. each batch at rest:
#   join a b | awk '{print $0, $3-$2}'
set -u
exe=$1 out=$2 seconds=${3:-420}
mkdir -p "$out"
end=$((SECONDS + seconds))
while [ $SECONDS -lt "$end" ]; do
  pid=$(pgrep -f "^$exe serve" | head -1)
  if [ -n "$pid" ]; then
    awk '/^[0-9a-f]+-[0-9a-f]+ /{split($1, r, "-"); start = r[1]; path = $6}
         /^Rss:/{ if (path == "" || path == "[heap]") { total += $2; if (path == "[heap]" || start ~ /000000$/) print (path == "" ? start : path), $2 } }
         END {print "total", total}' "/proc/$pid/smaps" 2>/dev/null | sort > "$out/$(date -u +%H%M%S)"
  fi
  sleep 15
done
