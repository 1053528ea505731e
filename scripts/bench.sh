#!/usr/bin/env bash
# Builds and runs every benchmark under bench/ (by hand; CI never runs them).
# transfer_bench runs whole commands of build/src/quinvel on a generated 200 MB session.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default
for b in build/bench/*_bench; do
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    transfer_bench) "$b" --quinvel build/src/quinvel ;;
    *) "$b" "$@" ;;
  esac
done
