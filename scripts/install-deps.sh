#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Idempotent: asks apt only for what is missing.
# Usage: install-deps.sh [--fuzz]   (--fuzz adds clang and its fuzzer runtime,
# which only `make fuzz` needs)
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config make git
  clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl zlib1g-dev libsqlite3-dev sqlite3 rapidjson-dev
  libglib2.0-dev libgdk-pixbuf-2.0-dev libpango1.0-dev libgtk-3-dev gettext
  xvfb xauth curl libxml2-utils
  python3 python3-cryptography
)

for arg in "$@"; do
  case "$arg" in
    --fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
    *) echo "install-deps: unknown argument $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
