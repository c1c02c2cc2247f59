#!/usr/bin/env bash
# Installs whatever of the build and test dependencies is missing: Debian's packages,
# then the npm packages of the SPC interoperability test.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  dpkg-dev file  # the Debian packages' library dependencies (cpack)
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libkissfft-dev libfftw3-dev
  python3-pythran  # carries pocketfft's header, the transform library's FFT
  libftdi1-dev libusb-1.0-0-dev
  g++-mingw-w64-i686 llvm lld
  clang libclang-rt-14-dev
  gnuplot-nox
  doxygen python3-sphinx  # the reference (scripts/docs.sh)
  lintian devscripts  # the Debian packages' checks (lintian, hardening-check)
  nodejs
  python3-numpy python3-pytest python3-venv mypy
  python3-aiohttp                                # the live view's server
  chromium chromium-driver python3-selenium      # its test in a real browser
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm ships with some nodejs builds; Debian's own npm package only when it does not
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interoperability tests read our files with independent readers from npm (SPC and
# JCAMP-DX), pinned by the lock file beside them.
interop="$(cd "$(dirname "$0")/../tests/interop" && pwd)"
if [ ! -f "$interop/node_modules/spc-parser/package.json" ] ||
   [ ! -f "$interop/node_modules/jcampconverter/package.json" ]; then
  (cd "$interop" && npm ci --no-audit --no-fund)
fi
