#!/usr/bin/env bash
# Zips what a Windows host developer needs, per architecture: both DLLs, the
# header, the export definitions, both import libraries, a short readme and the
# licences.
# Usage: package-windows.sh BUILD_DIR ARCH OUT_DIR   (ARCH: win32 or win64)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)" arch=$2
mkdir -p "$3"
out="$(cd "$3" && pwd)"
version=$(sed -n 's/^project(zvkInstrument VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/zvkInstrument-$version-$arch"
mkdir "$dir"
cp "$build/zvkInstrument.dll" "$build/nuvra.dll" "$build/zvkInstrument.lib" "$build/libzvkInstrument.dll.a" "$dir/"
cp "$build/zvkInstrument.import.def" "$dir/zvkInstrument.def"
cp "$root/include/zvkInstrument.h" "$dir/"
# Windows line ends; the licence texts the binaries must ship with.
sed 's/$/\r/' "$root/docs/windows-package-readme.txt" >"$dir/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$dir/LICENSE.txt"
# nuvra.dll's FFT: pocketfft, whose notice opens its header (the build's copy), or
# KissFFT where the build had no pocketfft.
pocketfft="$build/transform/include/pocketfft/pocketfft_hdronly.hpp"
if [ -f "$pocketfft" ]; then
  sed -n '2,/^\*\//{/^\*\//d;s/$/\r/;p}' "$pocketfft" >"$dir/POCKETFFT-LICENSE.txt"
else
  sed 's/$/\r/' /usr/share/doc/libkissfft-dev/copyright >"$dir/KISSFFT-LICENSE.txt"
fi
rm -f "$out/zvkInstrument-$version-$arch.zip"
(cd "$stage" && zip -q -r -X "$out/zvkInstrument-$version-$arch.zip" "zvkInstrument-$version-$arch")
echo "$out/zvkInstrument-$version-$arch.zip"
