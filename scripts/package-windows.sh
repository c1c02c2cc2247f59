#!/usr/bin/env bash
# Zips what a Windows host developer needs, per architecture: both DLLs stripped,
# with their debug information apart, the header, the export definitions, both
# import libraries, the data generator and the demo host, a small simulator data
# pair, an example host project, a readme, the changelog and the licences. Checks
# the DLLs' version resource, and that the example builds against the kit with
# MinGW.
# Usage: package-windows.sh BUILD_DIR ARCH OUT_DIR   (ARCH: win32 or win64)
# The sample data comes from the Linux generator in build/ (ZVK_GENERATOR names
# another).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)" arch=$2
mkdir -p "$3"
out="$(cd "$3" && pwd)"
case $arch in
  win32) triplet=i686-w64-mingw32 pointer_size=4 ;;
  win64) triplet=x86_64-w64-mingw32 pointer_size=8 ;;
  *) echo "package-windows.sh: ARCH is win32 or win64, not $arch" >&2; exit 1 ;;
esac
generator=${ZVK_GENERATOR:-$root/build/tools/gcir_generate}
[ -x "$generator" ] || { echo "package-windows.sh: no $generator to make the sample data (build build/ first)" >&2; exit 1; }
version=$(sed -n 's/^project(zvkInstrument VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# Debian's Python, where python3-pefile is.
/usr/bin/python3 "$root/scripts/check-version-resource.py" "$version" "$build/zvkInstrument.dll" "$build/nuvra.dll"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/zvkInstrument-$version-$arch"
mkdir -p "$dir/debug" "$dir/sample" "$dir/example"
# The shipped files without debug information; it goes into debug/, and each file
# names its own there (a debug link) for gdb.
for file in zvkInstrument.dll nuvra.dll gcir_host_demo.exe tools/gcir_generate.exe; do
  name=$(basename "$file")
  "$triplet-objcopy" --only-keep-debug "$build/$file" "$dir/debug/$name.debug"
  "$triplet-objcopy" --strip-debug --strip-unneeded "$build/$file" "$dir/$name"
  (cd "$dir/debug" && "$triplet-objcopy" --add-gnu-debuglink="$name.debug" "$dir/$name")
done
cp "$build/zvkInstrument.lib" "$build/libzvkInstrument.dll.a" "$dir/"
cp "$build/zvkInstrument.import.def" "$dir/zvkInstrument.def"
cp "$root/include/zvkInstrument.h" "$dir/"
# A background and a 30-second GC run with two compounds, at the coarsest resolution.
"$generator" --resolution 16 --background-scans 32 --run-scans 120 \
  --compound methanol:10:1.5:0.4 --compound acetone:20:2:0.6 \
  --background "$dir/sample/background.spc" --run "$dir/sample/gcrun.spc" >/dev/null
cp "$root/docs/windows-example/host.c" "$dir/example/"
sed "s/@ZVK_POINTER_SIZE@/$pointer_size/" "$root/docs/windows-example/CMakeLists.txt" >"$dir/example/CMakeLists.txt"
# Windows line ends; the licence texts the binaries must ship with.
sed 's/$/\r/' "$root/docs/windows-package-readme.txt" >"$dir/README.txt"
sed 's/$/\r/' "$root/CHANGELOG.md" >"$dir/CHANGELOG.md"
sed 's/$/\r/' "$root/LICENSE" >"$dir/LICENSE.txt"
# nuvra.dll's FFT: pocketfft, whose notice opens its header (the build's copy), or
# KissFFT where the build had no pocketfft.
pocketfft="$build/transform/include/pocketfft/pocketfft_hdronly.hpp"
if [ -f "$pocketfft" ]; then
  sed -n '2,/^\*\//{/^\*\//d;s/$/\r/;p}' "$pocketfft" >"$dir/POCKETFFT-LICENSE.txt"
else
  sed 's/$/\r/' /usr/share/doc/libkissfft-dev/copyright >"$dir/KISSFFT-LICENSE.txt"
fi

# The example builds against the kit alone, as a MinGW user builds it.
if ! { cmake -S "$dir/example" -B "$stage/example-build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-${triplet%%-*}.cmake" &&
       cmake --build "$stage/example-build"; } >"$stage/example.log" 2>&1; then
  cat "$stage/example.log" >&2
  echo "package-windows.sh: the example does not build against the kit" >&2
  exit 1
fi

rm -f "$out/zvkInstrument-$version-$arch.zip"
(cd "$stage" && zip -q -r -X "$out/zvkInstrument-$version-$arch.zip" "zvkInstrument-$version-$arch")
echo "$out/zvkInstrument-$version-$arch.zip"
