#!/usr/bin/env bash
# Builds glyn2vantor, starts the bundled test Backplane with a sample GLYN
# document in a temporary folder, runs the translator and shows the result.
# JOBS sets how many compile jobs run at a time (the default: one per core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the demo runs: the translator, the test Backplane and the sample tool.
cmake --build build-demo -j "${JOBS:-$(nproc)}" --target glyn2vantor test_backplane_server glyn2vantor_sample
if [ ! -x build-demo/translator/glyn2vantor ]; then
  echo "glyn2vantor is not built yet." >&2
  exit 1
fi
exec bash scripts/run_demo.sh build-demo
