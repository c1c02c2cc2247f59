#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer and UBSan) and runs each
# for SECONDS seconds (default 60) from its checked-in seeds and the corpus it grew
# before; fails on a finding, which is left in build-fuzz/findings/. Each run ends
# with its executions and their rate per second and per hour.
# Usage: bash fuzz/run.sh [SECONDS [FUZZER...]]
#   bash fuzz/run.sh                          all three for a minute each (CI)
#   bash fuzz/run.sh 3600 device_reply_fuzzer one for an hour
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(data_file_fuzzer device_reply_fuzzer export_sequence_fuzzer)
build=${ZVK_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DZVK_FUZZ=ON -DZVK_BUILD_TESTS=OFF -DZVK_BUILD_BENCHMARKS=OFF -DZVK_BUILD_TOOLS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p "$build/findings"
for fuzzer in "${fuzzers[@]}"; do
  # Inputs as long as what they feed: several scans of a data file, a scan's worth
  # of replies, a long sequence of calls; lengths open from the start
  # (-len_control=0), or a short run never gets past the seeds' lengths.
  case "$fuzzer" in
    data_file_fuzzer) max_len=65536 ;;
    device_reply_fuzzer) max_len=65536 ;;
    export_sequence_fuzzer) max_len=16384 ;;
    *) echo "fuzz: no fuzzer $fuzzer" >&2; exit 2 ;;
  esac
  # New inputs go to a corpus of the build, the checked-in seeds stay as they are.
  corpus="$build/corpus/$fuzzer"
  mkdir -p "$corpus"
  echo "fuzz: $fuzzer for ${seconds} s"
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=$max_len -len_control=0 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$fuzzer-" "$corpus" "fuzz/corpus/$fuzzer" \
    2>"$build/$fuzzer.log" || {
    tail -n 60 "$build/$fuzzer.log"
    echo "fuzz: $fuzzer found a fault; the input is in $build/findings/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^stat::peak_rss_mb' "$build/$fuzzer.log" || true
  awk -v s="$seconds" '/^stat::number_of_executed_units/ { printf "fuzz: %s executions in %s s, about %.1f million an hour\n", $2, s, $2 * 3600 / s / 1e6 }' \
    "$build/$fuzzer.log"
done
