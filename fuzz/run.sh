#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer and UBSan) and runs each
# for SECONDS seconds (default 60) from its checked-in seeds; fails on a finding,
# which is left in build-fuzz/findings/. Usage: bash fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${ZVK_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DZVK_FUZZ=ON -DZVK_BUILD_TESTS=OFF -DZVK_BUILD_BENCHMARKS=OFF -DZVK_BUILD_TOOLS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p "$build/findings"
for fuzzer in data_file_fuzzer device_reply_fuzzer export_sequence_fuzzer; do
  # New inputs go to a corpus of the build, the checked-in seeds stay as they are.
  corpus="$build/corpus/$fuzzer"
  mkdir -p "$corpus"
  echo "fuzz: $fuzzer for ${seconds} s"
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$fuzzer-" "$corpus" "fuzz/corpus/$fuzzer" 2>"$build/$fuzzer.log" || {
    tail -n 60 "$build/$fuzzer.log"
    echo "fuzz: $fuzzer found a fault; the input is in $build/findings/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$fuzzer.log" || true
done
