#!/usr/bin/env bash
# Starts ZtSyncServer in the foreground on its defaults (port 57201), with its
# own settings folder: $TARVOLIXPLUS_HOME/.tarvolix/, TARVOLIXPLUS_HOME being
# <build>/server-home unless set. The server makes its certificate there on
# first start. On first run this script also writes the settings file with a
# random administrator password, of which only the digest is stored, and
# prints that password once. Extra arguments go to the server.
set -euo pipefail
BUILD="${1:-build}"
shift || true
BIN="$BUILD/tools/SyncServer/ZtSyncServer"
if [ ! -x "$BIN" ]; then
  echo "run: ZtSyncServer is not built yet (no $BIN)."
  exit 1
fi

if [ -z "${TARVOLIXPLUS_HOME+x}" ]; then
  mkdir -p "$BUILD/server-home"
  TARVOLIXPLUS_HOME="$(cd "$BUILD/server-home" && pwd)"
fi
export TARVOLIXPLUS_HOME
CONF_DIR="$TARVOLIXPLUS_HOME/.tarvolix"
INI="$CONF_DIR/sync_server.ini"
EXTRA=()

if [ ! -e "$INI" ]; then
  umask 077
  mkdir -p "$CONF_DIR"
  chmod 700 "$CONF_DIR"
  # 18 random bytes, Base64 without the characters that shells and URLs mind.
  PASSWORD="$(openssl rand -base64 18 | tr -d '/+=\n')"
  # The stored digest: SHA-256 of "admin:" + password, lowercase hex.
  DIGEST="$(printf 'admin:%s' "$PASSWORD" | sha256sum | cut -d' ' -f1)"
  printf '[Security]\nAdminPasswordHash=%s\n' "$DIGEST" > "$INI"
  # A database kept from an earlier settings file still holds the old
  # digest; make the new password the one that works.
  if [ -e "$CONF_DIR/SyncServer.db" ]; then
    EXTRA+=(--reset-admin-password)
  fi
  echo "================================================================"
  echo " New settings file: $INI"
  echo " Administrator user: admin"
  echo " Administrator password (shown only this once): $PASSWORD"
  echo "================================================================"
fi

exec "$BIN" "${EXTRA[@]}" "$@"
