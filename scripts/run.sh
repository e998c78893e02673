#!/usr/bin/env bash
# Sets up, builds and runs the firmware on its embedded default in the working folder ./run
# (created on first use; the firmware writes its config.json and database there itself).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF
mkdir -p run
cd run
exec ../build-release/zarn
