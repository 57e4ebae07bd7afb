#!/usr/bin/env bash
# Builds glyn2vantor, starts the bundled test Backplane with a sample GLYN
# document in a temporary folder, runs the translator and shows the result.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-demo -j "$(nproc)"
if [ ! -x build-demo/translator/glyn2vantor ]; then
  echo "glyn2vantor is not built yet." >&2
  exit 1
fi
exec bash scripts/run_demo.sh build-demo
