#!/usr/bin/env bash
# Builds the benchmarks and runs them all, printing their figures.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDARODU_TESTS=OFF \
  -DDARODU_BENCH=ON >/dev/null
cmake --build "$build" >/dev/null
echo "== Bytes sent to the terminal"
"$build/bench/bench_render_bytes"
echo "== Key-to-redraw latency and idle CPU (real binary in a pty)"
python3 "$here/bench/pty_latency.py" "$build/darodu/darodu"
for b in "$build"/bench/bench_*; do
  case "$(basename "$b")" in bench_render_bytes) continue ;; esac
  echo "== $(basename "$b")"
  "$b"
done
