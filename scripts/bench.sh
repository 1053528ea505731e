#!/usr/bin/env bash
# Builds and runs every benchmark under bench/ (by hand; CI never runs them).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default
for b in build/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
