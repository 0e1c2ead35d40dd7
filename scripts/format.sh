#!/usr/bin/env bash
# Formats every C and C++ file of the tree with its .clang-format.
#   scripts/format.sh          rewrites the files that are not formatted
#   scripts/format.sh --check  only lists them, and fails if there are any
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
command -v clang-format >/dev/null || {
  echo "clang-format is missing: apt-get install clang-format" >&2
  exit 2
}
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if ((${#unformatted[@]})); then
    printf 'not formatted (run scripts/format.sh): %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "every C and C++ file is formatted"
else
  clang-format -i "${files[@]}"
fi
