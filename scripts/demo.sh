#!/usr/bin/env bash
# The main job: a GC-IR acquisition on the simulator. Installs what is missing,
# builds, makes a background and a GC run with three compounds, and runs our host
# demo on them. Output (SPC files, log, PNG plots) goes to the folder given, by
# default demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-demo-output}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j"$(nproc)" --target gcir_generate gcir_host_demo > /dev/null

# 20 scans a second: a 50 s GC run on a 1000-scan file, replayed in real time.
period=50
mkdir -p "$out"
build/tools/gcir_generate --background "$out/background.spc" --run "$out/gcrun.spc" \
  --scan-period "$period" --background-scans 64 --run-scans 1000 \
  --compound methanol:12:0.8:0.4 --compound acetone:25:1.0:0.6 --compound toluene:38:1.2:0.5
build/tools/gcir_host_demo --background "$out/background.spc" --run "$out/gcrun.spc" \
  --folder "$out/run" --plots "$out" --sample-time "$period" --scans 4 --basis-files 8
