#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet installed: the Debian packages of
# scripts/packages.txt, and the npm packages of tests/system from its committed lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r pkg; do
  pkg="${pkg%%#*}"; pkg="${pkg// /}"
  [ -n "$pkg" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < scripts/packages.txt

if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

# Node.js for the system tests' peers: the machine's own when it has one (Debian's nodejs and
# npm packages conflict with other installations), else Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "[setup] installing nodejs and npm"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

# Node peers of the system tests, exactly as the lock file pins them.
if [ -f tests/system/package-lock.json ]; then
  if [ ! -d tests/system/node_modules ] || [ tests/system/package-lock.json -nt tests/system/node_modules/.package-lock.json ]; then
    echo "[setup] installing the test peers from tests/system/package-lock.json"
    (cd tests/system && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
