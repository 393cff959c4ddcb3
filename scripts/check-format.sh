#!/usr/bin/env bash
# Fails when a C++ source is not laid out as .clang-format says (used by `make check`).
exec "$(dirname "$0")/format.sh" --check
