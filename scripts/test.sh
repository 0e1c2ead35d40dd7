#!/usr/bin/env bash
# Builds everything and runs every test (installing what is missing), after
# checking that every C and C++ file is formatted (scripts/format.sh):
#   1. the fuzz targets, built with clang and run a short while each over
#      their kept cases;
#   2. the whole suite in a build with strict warnings;
#   3. the whole suite again with address and undefined-behaviour checks and
#      the standard library's assertions;
#   4. the whole suite once more built by clang with strict warnings, so that
#      the code stays what both compilers take.
# FUZZ_SECONDS sets how long each fuzzer runs (default 20).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/deps.sh"
darodu_install_missing "${DARODU_BUILD_PACKAGES[@]}" "${DARODU_TEST_PACKAGES[@]}" \
  --locales "${DARODU_TEST_LOCALES[@]}"

echo "== Formatting"
bash "$here/scripts/format.sh" --check

jobs="$(nproc)"
fuzz_seconds="${FUZZ_SECONDS:-20}"

echo "== Fuzz targets (${fuzz_seconds} s each)"
fuzz="$here/build/fuzz"
cmake -S "$here" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DDARODU_FUZZ=ON -DDARODU_TESTS=OFF >/dev/null
cmake --build "$fuzz" -j "$jobs" >/dev/null
for corpus in "$here"/tests/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  target="$fuzz/tests/fuzz/${name}_fuzz"
  [ -x "$target" ] || { echo "missing fuzz target for corpus $name"; exit 1; }
  scratch="$(mktemp -d)"
  # New inputs go to a scratch corpus; the kept cases are only read.
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$scratch/" \
    "$scratch" "$corpus" 2>"$scratch/log" || { tail -n 40 "$scratch/log"; exit 1; }
  runs="$(grep -o "number_of_executed_units: [0-9]*" "$scratch/log" | tail -1 | grep -o "[0-9]*$" || true)"
  echo "$name: ${runs:-?} inputs, no crash"
  rm -rf "$scratch"
done

for variant in strict sanitize clang; do
  echo "== Tests ($variant build)"
  build="$here/build/$variant"
  # The strict build is optimised as scripts/run.sh builds it, so that what
  # users run is what is tested.
  flags=(-DDARODU_STRICT=ON -DDARODU_BENCH=ON -DCMAKE_BUILD_TYPE=Release)
  [ "$variant" = sanitize ] && flags+=(-DDARODU_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  [ "$variant" = clang ] && flags+=(-DCMAKE_CXX_COMPILER=clang++)
  cmake -S "$here" -B "$build" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
done
