#!/usr/bin/env bash
# The whole test suite built for Windows and run under wine: 32-bit (the shipped
# DLL's own build) where this machine can run 32-bit programs, else 64-bit.
# Bounded: about 1 minute of installs, 3 to 10 minutes of build and tests on 2 cores;
# every wine call has a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh # node and the SPC reader that check the demo's files
bash scripts/install-windows-deps.sh

build=${ZVK_WINDOWS_BUILD_DIR:-build-wintest}
mkdir -p "$build"
build=$(cd "$build" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko prompts

# Can this machine run 32-bit programs? Ask wine to run a tiny one.
probe_dir="$build/probe"
mkdir -p "$probe_dir"
printf 'int main(void) { return 0; }\n' >"$probe_dir/probe.c"
i686-w64-mingw32-gcc "$probe_dir/probe.c" -o "$probe_dir/probe32.exe"
if probe=$(WINEARCH=win32 WINEPREFIX="$build/wine-probe32" timeout 300 /usr/lib/wine/wine "$probe_dir/probe32.exe" 2>&1); then
  arch=i686 wine=/usr/lib/wine/wine
  export WINEARCH=win32
else
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    reason="the kernel does not start the 32-bit wine loader /usr/lib/wine/wine"
  else
    reason="32-bit wine failed: $(printf '%s\n' "$probe" | grep -v '^$' | tail -n 1)"
  fi
  echo "Windows tests: 32-bit leg skipped, this machine cannot run 32-bit programs ($reason); running the x86_64 build under wine64 instead"
  arch=x86_64 wine=/usr/lib/wine/wine64
  export WINEARCH=win64
fi
export WINEPREFIX="$build/wine-$arch"

# googletest from Debian's sources, built with the same posix-thread compiler.
gtest="$build/googletest-$arch"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest-build-$arch" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DZVK_MINGW_THREADS=posix -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$build/googletest-build-$arch" -j"$(nproc)" >/dev/null
  cmake --install "$build/googletest-build-$arch" >/dev/null
fi

# wine's services would keep ctest's output pipes open (and ctest waiting) if the
# first test started them; a persistent server started now holds them instead.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true # one from an earlier run of this prefix
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
timeout 300 "$wine" cmd /c exit >/dev/null 2>&1 || true # sets the prefix up

suite="$build/suite-$arch"
cmake -S . -B "$suite" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" -DZVK_MINGW_THREADS=posix \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGTest_DIR="$gtest/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
timeout 1800 cmake --build "$suite" -j"$(nproc)"
# Now and then wine fails to start a test program, which then ends at once without
# a line of output; the tests that failed run once more, one at a time, and must
# pass then (their first output stays in the log above).
if ! timeout 1200 ctest --test-dir "$suite" --output-on-failure -j"$(nproc)" --timeout 300; then
  echo "Windows tests: running the tests that failed once more, one at a time"
  timeout 1200 ctest --test-dir "$suite" --rerun-failed --output-on-failure --timeout 300
fi
