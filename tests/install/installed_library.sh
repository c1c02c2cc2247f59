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
[ -f "$runtime_deb" ] && [ -f "$dev_deb" ] || { ls deb; fail "the two packages are not there"; }
contents=$(dpkg-deb -c "$runtime_deb"; dpkg-deb -c "$dev_deb")
for file in "/usr/$libdir/libzvkInstrument.so.$version" "/usr/$libdir/libzvkInstrument.so.$major ->" \
            "/usr/$libdir/libnuvra.so" /usr/lib/udev/rules.d/60-zvkinstrument.rules \
            "/usr/share/doc/libzvkinstrument$major/copyright" /usr/share/doc/libzvkinstrument-dev/copyright \
            /usr/include/zvkInstrument.h "/usr/$libdir/libzvkInstrument.so ->" "/usr/$libdir/pkgconfig/zvkinstrument.pc" \
            "/usr/$libdir/cmake/zvkInstrument/zvkInstrumentConfig.cmake"; do
  grep -qF ".$file" <<<"$contents" || fail "no $file in the packages"
done
grep -q "libftdi1-2" <<<"$(dpkg-deb -f "$runtime_deb" Depends)" || fail "$runtime_deb does not depend on libftdi1-2"
grep -qF "libzvkinstrument$major (= $version)" <<<"$(dpkg-deb -f "$dev_deb" Depends)" ||
  fail "$dev_deb does not depend on libzvkinstrument$major (= $version)"
root=$work/root
dpkg-deb -x "$runtime_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
grep -qx "prefix=/usr" "$root/usr/$libdir/pkgconfig/zvkinstrument.pc" || fail "the packaged pkg-config file is not for /usr"
check_host packaged "$root" /usr

cd /
rm -rf "$work"
