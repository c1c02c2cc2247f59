#!/usr/bin/env bash
# Installs what the Windows build and test leg needs and is missing: both mingw-w64
# compilers (the win32-thread variant builds the shipped DLLs, the posix-thread one
# the tests, which use std::thread), googletest's sources, wine (32-bit too where
# the machine's architecture allows it), the LLVM dlltool, clang and lld-link (a
# host built as with Microsoft's tools), zip and Python's PE reader (the DLLs'
# version resource).
set -euo pipefail
packages=(
  g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-posix
  googletest llvm clang lld zip python3-pefile
  wine wine64
)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# 32-bit programs under wine need the i386 architecture's wine32.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  packages+=(wine32:i386)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
