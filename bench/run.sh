#!/usr/bin/env bash
# Runs the benchmark program and the Python package's retrieval benchmark: every
# figure as a ratio against a reference measured in the same run, the median of 5
# repetitions (about 10 minutes on 2 cores).
#   bash bench/run.sh [--smoke] [BUILD_DIR] [-- extra Google Benchmark flags]
# --smoke runs each benchmark once, briefly: it shows that they run and print (CI).
set -euo pipefail
cd "$(dirname "$0")/.."

flags=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
python_flags=()
if [[ "${1:-}" == --smoke ]]; then
  flags=(--benchmark_min_time=0.01)
  python_flags=(--rounds 1 --batch 100)
  shift
fi
build="${1:-build}"
[[ $# -gt 0 ]] && shift
[[ "${1:-}" == -- ]] && shift
if [[ ! -x "$build/bench/zvk_bench" ]]; then
  echo "no $build/bench/zvk_bench: build with -DZVK_BUILD_BENCHMARKS=ON (the default)" >&2
  exit 1
fi
/usr/bin/python3 bench/python_retrieval.py --build "$build" "${python_flags[@]}"
exec "$build/bench/zvk_bench" "${flags[@]}" "$@"
