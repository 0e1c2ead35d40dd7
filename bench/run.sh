#!/usr/bin/env bash
# Builds the benchmarks and runs them all, printing every figure with its
# target; ends with the list of targets missed, if any (and status 1).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDARODU_TESTS=OFF \
  -DDARODU_BENCH=ON >/dev/null || exit 1
cmake --build "$build" >/dev/null || exit 1
missed=()
echo "== Bytes sent to the terminal, beside ncursesw"
"$build/bench/bench_render_bytes" || missed+=("bytes")
echo "== Key to redraw, exec to title frame, idle CPU (real binaries in a pty, beside ncursesw)"
python3 "$here/bench/pty_latency.py" "$build" || missed+=("latency")
for b in "$build"/bench/bench_*; do
  case "$(basename "$b")" in
    bench_render_bytes | bench_curses_screen) continue ;;  # run above
  esac
  echo "== $(basename "$b")"
  "$b" || missed+=("$(basename "$b")")
done
if ((${#missed[@]})); then
  echo "TARGETS MISSED in: ${missed[*]}"
  exit 1
fi
echo "every benchmark met its targets"
