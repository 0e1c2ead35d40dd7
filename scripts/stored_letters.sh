#!/usr/bin/env bash
# Writes base/stored_letters.inc anew from ICU's Unicode data (installing
# g++ and libicu-dev when they are missing): run it when ICU brings a new
# Unicode version, and commit the table with the ICU version it names.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/deps.sh"
darodu_install_missing g++ pkg-config libicu-dev

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2046  # pkg-config's flags are words
g++ -std=c++20 -O2 -I"$here" -o "$scratch/stored_letters" "$here/scripts/stored_letters.cpp" \
  "$here/base/cp437.cpp" $(pkg-config --cflags --libs icu-uc)
"$scratch/stored_letters" >"$scratch/stored_letters.inc"
mv "$scratch/stored_letters.inc" "$here/base/stored_letters.inc"
echo "wrote base/stored_letters.inc ($(grep -c '^{' "$here/base/stored_letters.inc") letters)"
