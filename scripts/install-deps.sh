#!/usr/bin/env bash
# Installs what building, running and testing need: Debian packages and the client's npm packages.
# Idempotent: only missing packages are installed, and npm runs only when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git clang-format
  # service
  libboost-dev nlohmann-json3-dev libsodium-dev libsqlite3-dev libpq-dev libssl-dev zlib1g-dev
  # desktop program and updater
  libgtk-4-dev libwebkitgtk-6.0-dev libcurl4-openssl-dev libarchive-dev libbrotli-dev minisign openssl
  # tests
  libgtest-dev libgmock-dev postgresql xvfb xauth dbus webkit2gtk-driver chromium fonts-noto-cjk
  # client build
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node may come from somewhere other than Debian's package; a working node and npm is what counts.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm ci when node_modules is absent or older than the lock file.
stamp=web/node_modules/.tessamer-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s web/package-lock.json "$stamp"; then
  (cd web && NEXT_TELEMETRY_DISABLED=1 npm ci --no-audit --no-fund --loglevel=error)
  cp web/package-lock.json "$stamp"
fi
