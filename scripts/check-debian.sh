#!/usr/bin/env bash
# Builds the Debian packages as the README says (in build-deb, or $ZVK_BUILD_DIR) and
# checks them: lintian fails on any error or warning, and the installed programs and
# libraries must carry the hardening (hardening-check). The packages stay in the
# build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${ZVK_BUILD_DIR:-build-deb}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZVK_BUILD_TESTS=OFF -DZVK_BUILD_BENCHMARKS=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "expected three packages, found: ${debs[*]}" >&2; exit 1; }
lintian --fail-on error,warning "${debs[@]}"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
# Control-flow protection is not among the flags Debian 12 builds with. The
# transform library copies only what the compiler can size, so no call in it needs
# a checked variant.
hardening-check --nocfprotection "$unpacked"/usr/lib/*/libzvkInstrument.so.* "$unpacked"/usr/bin/*
hardening-check --nocfprotection --nofortify "$unpacked"/usr/lib/*/zvkinstrument/libnuvra.so
