#!/usr/bin/env bash
# Runs every benchmark: bench/*.cpp programs (built as bench_*) and bench/*.sh
# scripts; each prints its figures beside its reference tool.
set -euo pipefail
BUILD="${1:-build}"
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  echo "== $s"
  bash "$s" "$BUILD"
done
