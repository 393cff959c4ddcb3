#!/usr/bin/env bash
# Runs every benchmark program; each prints its figures beside its reference tool.
set -euo pipefail
BUILD="${1:-build}"
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
