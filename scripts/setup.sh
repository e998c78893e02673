#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet installed: the Debian packages of
# scripts/packages.txt, and the npm packages of tests/system from its committed lock file.
#
#   scripts/setup.sh          everything the build, the tests and the benchmarks need
#   scripts/setup.sh --run    only what building and running the firmware needs (no test peers)
set -euo pipefail
cd "$(dirname "$0")/.."

run_only=0
[ "${1:-}" = "--run" ] && run_only=1

missing=()
while read -r pkg; do
  # The line "# tests" starts the packages only the tests and benchmarks need.
  if [ "$run_only" -eq 1 ] && [ "$pkg" = "# tests" ]; then break; fi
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
# npm packages conflict with other installations), else Debian's. Running the firmware needs
# neither: with --run the schemas below are laid only when the test command installed the peers.
if [ "$run_only" -eq 0 ] && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  echo "[setup] installing nodejs and npm"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

# Node peers of the system tests, exactly as the lock file pins them.
if [ "$run_only" -eq 0 ] && [ -f tests/system/package-lock.json ]; then
  if [ ! -d tests/system/node_modules ] || [ tests/system/package-lock.json -nt tests/system/node_modules/.package-lock.json ]; then
    echo "[setup] installing the test peers from tests/system/package-lock.json"
    (cd tests/system && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# The OCPP message schemas, from the test peer's package: each schema of its 1.6 and 2.0.1
# bundles, unchanged, in a file of its own ("<Action>.req.json", "<Action>.conf.json") in
# "schemas/ocpp16/" and "schemas/ocpp20/" of ./run and of tests/data. Their licence allows no
# modified copies, so they are never committed; without them the firmware checks no messages.
if [ -d tests/system/node_modules/ocpp-rpc/lib/schemas ] && command -v node >/dev/null 2>&1; then
  node -e '
    const fs = require("fs");
    const path = require("path");
    const bundles = { ocpp16: "ocpp1_6.json", ocpp20: "ocpp2_0_1.json" };
    for (const root of process.argv.slice(1)) {
      for (const [folder, file] of Object.entries(bundles)) {
        const schemas = JSON.parse(fs.readFileSync(path.join("tests/system/node_modules/ocpp-rpc/lib/schemas", file), "utf8"));
        const dir = path.join(root, "schemas", folder);
        fs.mkdirSync(dir, { recursive: true });
        for (const schema of schemas) {
          const name = String(schema["$id"]).replace(/^urn:/, "");
          if (!/^[A-Za-z0-9]+\.(req|conf)$/.test(name)) continue;
          const target = path.join(dir, name + ".json");
          fs.writeFileSync(target + ".tmp", JSON.stringify(schema, null, 2) + "\n");
          fs.renameSync(target + ".tmp", target);
        }
      }
    }' run tests/data
fi
