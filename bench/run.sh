#!/usr/bin/env bash
# Builds the benchmarks and runs them all, printing every figure with its
# target; ends with the list of targets missed, if any (and status 1).
#
#   bash bench/run.sh
#
# The latency benchmark leaves darodu's captured frames, which the floor
# replays, in build/bench/bench/captured.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDARODU_TESTS=OFF \
  -DDARODU_BENCH=ON >/dev/null || exit 1
cmake --build "$build" >/dev/null || exit 1
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
failed=()  # benchmarks that ended with a failure but printed no MISSED line

# run TITLE COMMAND...: runs one benchmark, its output also kept in the log.
run() {
  local title="$1"
  shift
  echo "== $title"
  local before
  before="$(grep -c ' MISSED$' "$log")"
  "$@" 2>&1 | tee -a "$log"
  local status="${PIPESTATUS[0]}"
  if ((status != 0)) && (($(grep -c ' MISSED$' "$log") == before)); then
    failed+=("$title (exit status $status)")
  fi
}

run "Bytes sent to the terminal, beside ncursesw" "$build/bench/bench_render_bytes"
run "Key to redraw, exec to title frame, peak memory, idle CPU (real binaries in a pty, beside ncursesw and the floor)" \
  python3 -u "$here/bench/pty_latency.py" "$build"
run "clientdat beside cat" "$build/bench/bench_clientdat"
run "Record search beside a plain read" "$build/bench/bench_find_by_name"
run "Several desks on one file (real darodus in ptys)" python3 -u "$here/bench/several_desks.py" "$build"

missed="$(grep ' MISSED$' "$log" | sed -E 's/^ +//')"
if [[ -n "$missed" || ${#failed[@]} -gt 0 ]]; then
  echo "== TARGETS MISSED"
  [[ -n "$missed" ]] && echo "$missed" | sed 's/^/  /'
  for f in "${failed[@]}"; do echo "  $f"; done
  exit 1
fi
echo "every benchmark met its targets"
