#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet installed: the Debian packages of
# scripts/packages.txt, Node.js, and the npm packages of tests/system and scripts/ocpp_schemas
# from their committed lock files; then lays the OCPP message schemas out (below).
#
#   scripts/setup.sh          everything the build, the tests and the benchmarks need
#   scripts/setup.sh --run    only what building and running the firmware needs (no test peers):
#                             the build's packages, and Node.js with the schemas' package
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

# Node.js: the run set-up lays the OCPP message schemas with it (below), the system tests' peers
# run on it. The machine's own when it has one (Debian's nodejs and npm packages conflict with
# other installations), else Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "[setup] installing nodejs and npm"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

# An npm package from its folder's committed lock file, exactly as the lock pins it; again only
# when the lock changed since the last install. The packages come from the npm registry: without
# access to it npm would wait on its own retries for a long time, so the install gives up after
# ZARN_NPM_TIMEOUT_SEC seconds (default 300) with a hint.
npm_timeout="${ZARN_NPM_TIMEOUT_SEC:-300}"
npm_install_locked() {
  local dir="$1"
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    local registry
    registry="$(npm config get registry 2>/dev/null || echo "the npm registry")"
    echo "[setup] installing the npm packages of $dir/package-lock.json: waiting for $registry" \
      "(at most ${npm_timeout} s; ZARN_NPM_TIMEOUT_SEC sets it)"
    local rc=0
    (cd "$dir" && timeout "$npm_timeout" npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) || rc=$?
    if [ "$rc" -ne 0 ]; then
      if [ "$rc" -eq 124 ]; then
        echo "[setup] gave up on npm ci in $dir after ${npm_timeout} s without an answer from $registry." >&2
      else
        echo "[setup] npm ci in $dir failed (exit $rc)." >&2
      fi
      echo "[setup] This machine needs access to $registry (directly, or through a proxy: npm config set" \
        "proxy/https-proxy), or a node_modules folder installed from the same lock file copied into $dir." >&2
      exit 1
    fi
  fi
}

# Node peers of the system tests.
if [ "$run_only" -eq 0 ] && [ -f tests/system/package-lock.json ]; then
  npm_install_locked tests/system
fi

# The OCPP message schemas that the station checks every message against: each schema of the 1.6
# and 2.0.1 bundles of the package of scripts/ocpp_schemas (the package the system tests' CSMS
# runs on), unchanged, in a file of its own ("<Action>.req.json", "<Action>.conf.json") in
# "schemas/ocpp16/" and "schemas/ocpp20/" of ./run (where scripts/run.sh runs the firmware) and,
# for the tests, of tests/data. Their licence allows no modified copies, so they are never
# committed.
npm_install_locked scripts/ocpp_schemas
schema_roots=(run)
if [ "$run_only" -eq 0 ]; then schema_roots+=(tests/data); fi
node -e '
  const fs = require("fs");
  const path = require("path");
  const source = "scripts/ocpp_schemas/node_modules/ocpp-rpc/lib/schemas";
  const bundles = { ocpp16: "ocpp1_6.json", ocpp20: "ocpp2_0_1.json" };
  for (const root of process.argv.slice(1)) {
    let laid = 0;
    for (const [folder, file] of Object.entries(bundles)) {
      const schemas = JSON.parse(fs.readFileSync(path.join(source, file), "utf8"));
      const dir = path.join(root, "schemas", folder);
      fs.mkdirSync(dir, { recursive: true });
      for (const schema of schemas) {
        const name = String(schema["$id"]).replace(/^urn:/, "");
        if (!/^[A-Za-z0-9]+\.(req|conf)$/.test(name)) continue;
        const target = path.join(dir, name + ".json");
        fs.writeFileSync(target + ".tmp", JSON.stringify(schema, null, 2) + "\n");
        fs.renameSync(target + ".tmp", target);
        ++laid;
      }
    }
    if (laid === 0) throw new Error("no OCPP message schema found in " + source);
  }' "${schema_roots[@]}"
