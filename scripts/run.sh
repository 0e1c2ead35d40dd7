#!/usr/bin/env bash
# Builds darodu (installing what is missing) and starts it in the current
# directory, where it keeps CLIENT.DAT and CFG.DAT. Arguments go to darodu:
#   scripts/run.sh            blue screen, 25 rows
#   scripts/run.sh BW 50      black background, 50 rows
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/deps.sh"
darodu_install_missing "${DARODU_BUILD_PACKAGES[@]}"

build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDARODU_TESTS=OFF >/dev/null
cmake --build "$build" --target darodu clientdat >/dev/null
exec "$build/darodu/darodu" "$@"
