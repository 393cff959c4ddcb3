#!/usr/bin/env bash
# Starts ZtSyncServer in the foreground on its defaults.
set -euo pipefail
BUILD="${1:-build}"
BIN="$BUILD/tools/SyncServer/ZtSyncServer"
if [ ! -x "$BIN" ]; then
  echo "run: ZtSyncServer is not built yet (no $BIN); the library and tests are."
  exit 0
fi
exec "$BIN" "${@:2}"
