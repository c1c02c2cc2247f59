#!/usr/bin/env bash
# Installs the build into a staging prefix and makes the Debian packages, unpacked
# into a scratch root; against each, builds the host in consumer/ once with
# pkg-config and once with find_package, and runs it. Everything stays in WORK.
# Usage: installed_library.sh BUILD_DIR WORK LIBDIR VERSION CMAKE CPACK CC
set -euo pipefail
build=$1 work=$2 libdir=$3 version=$4 cmake=$5 cpack=$6 cc=$7
consumer="$(cd "$(dirname "$0")" && pwd)/consumer"
major=${version%%.*}
IFS=. read -r v1 v2 v3 <<<"$version"
dll_version=$(printf '%d%02d%02d' "$v1" "$v2" "$v3")

fail() { echo "FAIL: $*" >&2; exit 1; }
unset PKG_CONFIG_PATH

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Builds the consumer against the installation below ROOT (its files as installed,
# for PREFIX) both ways and runs it; it must load the library from ROOT.
check_host() {
  local name=$1 root=$2 prefix=$3
  local lib=$root$prefix/$libdir
  echo "== $name"
  [ "$(PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=${root:-/} pkg-config --modversion zvkinstrument)" = "$version" ] ||
    fail "$name: pkg-config --modversion is not $version"
  # shellcheck disable=SC2046
  "$cc" -o "$name-pkgconfig" "$consumer/consumer.c" \
    $(PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs zvkinstrument) -lm
  "$cmake" -S "$consumer" -B "$name-cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$root$prefix" \
    -DZVK_VERSION="$version" >"$name-cmake.log" || { cat "$name-cmake.log"; fail "$name: find_package"; }
  "$cmake" --build "$name-cmake" >>"$name-cmake.log" || { cat "$name-cmake.log"; fail "$name: CMake build"; }
  for host in "$name-pkgconfig" "$name-cmake/consumer"; do
    grep -qF "libzvkInstrument.so.$major => $lib/libzvkInstrument.so.$major " <<<"$(LD_LIBRARY_PATH=$lib ldd "$host")" ||
      fail "$host does not load $lib/libzvkInstrument.so.$major"
    out=$(LD_LIBRARY_PATH=$lib "./$host") || fail "$host failed"
    [ "$out" = "version $dll_version" ] || fail "$host printed '$out', expected 'version $dll_version'"
  done
}

# The staging install.
stage=$work/stage
"$cmake" --install "$build" --prefix "$stage" >install.log || { cat install.log; fail "cmake --install"; }
so=$stage/$libdir/libzvkInstrument.so
grep -q "(SONAME).*\[libzvkInstrument.so.$major\]" <<<"$(readelf -d "$so.$version")" ||
  fail "SONAME of $so.$version is not libzvkInstrument.so.$major"
[ "$(readlink "$so")" = "libzvkInstrument.so.$major" ] && [ "$(readlink "$so.$major")" = "libzvkInstrument.so.$version" ] ||
  fail "the symbolic links to $so.$version are not the usual ones"
check_host staged "" "$stage"

# The Debian packages, unpacked as dpkg would install them.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >cpack.log || { cat cpack.log; fail "cpack"; }
runtime_deb=$(echo deb/libzvkinstrument${major}_*.deb)
dev_deb=$(echo deb/libzvkinstrument-dev_*.deb)
tools_deb=$(echo deb/zvkinstrument-tools_*.deb)
debs=("$runtime_deb" "$dev_deb")
# The tools package only where the build made the tools.
[ -f "$build/tools/gcir_generate" ] && debs+=("$tools_deb")
for deb in "${debs[@]}"; do [ -f "$deb" ] || { ls deb; fail "$deb is not there"; }; done
contents=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done)
files=("/usr/$libdir/libzvkInstrument.so.$version" "/usr/$libdir/libzvkInstrument.so.$major ->"
       "/usr/$libdir/zvkinstrument/libnuvra.so" /usr/lib/udev/rules.d/60-zvkinstrument.rules
       "/usr/share/doc/libzvkinstrument$major/copyright" "/usr/share/doc/libzvkinstrument$major/changelog.gz"
       /usr/share/doc/libzvkinstrument-dev/copyright /usr/include/zvkInstrument.h "/usr/$libdir/libzvkInstrument.so ->"
       "/usr/$libdir/pkgconfig/zvkinstrument.pc" "/usr/$libdir/cmake/zvkInstrument/zvkInstrumentConfig.cmake")
[ ${#debs[@]} -eq 3 ] && files+=(/usr/bin/gcir_generate /usr/bin/gcir_host_demo /usr/share/man/man1/gcir_generate.1.gz)
for file in "${files[@]}"; do
  grep -qF ".$file" <<<"$contents" || fail "no $file in the packages"
done
# The transform plugin is private: not where the loader or hosts look.
! grep -qF "./usr/$libdir/libnuvra.so" <<<"$contents" || fail "libnuvra.so is in the public library folder"
grep -q "libftdi1-2" <<<"$(dpkg-deb -f "$runtime_deb" Depends)" || fail "$runtime_deb does not depend on libftdi1-2"
grep -qF "libzvkinstrument$major (= $version)" <<<"$(dpkg-deb -f "$dev_deb" Depends)" ||
  fail "$dev_deb does not depend on libzvkinstrument$major (= $version)"
# Hosts built against this version keep working with later ones of the same SONAME.
grep -qx "libzvkInstrument $major libzvkinstrument$major (>= $version)" <<<"$(dpkg-deb -I "$runtime_deb" shlibs)" ||
  fail "the shlibs file does not ask for libzvkinstrument$major (>= $version)"
# The symbols file lists exactly what the library exports.
[ "$(dpkg-deb -I "$runtime_deb" symbols | sed -n 's/^ \([A-Za-z_0-9]*\)@Base .*/\1/p' | sort)" = \
  "$(nm -D --defined-only "$so.$version" | awk '$2 == "T" {print $3}' | sort)" ] ||
  fail "the symbols file does not list exactly the library's exports"
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
grep -qx "prefix=/usr" "$root/usr/$libdir/pkgconfig/zvkinstrument.pc" || fail "the packaged pkg-config file is not for /usr"
check_host packaged "$root" /usr

cd /
rm -rf "$work"
