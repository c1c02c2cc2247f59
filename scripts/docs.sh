#!/usr/bin/env bash
# Builds the reference into build/docs/html (or $ZVK_BUILD_DIR/docs/html): the C
# reference from the header and docs/reference with Doxygen, the Python package's
# from its docstrings with Sphinx into html/python. Any warning fails it, and so
# does an export without a reference entry.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZVK_BUILD_DIR:-build}"
mkdir -p "$root/$build"
out="$(cd "$root/$build" && pwd)/docs"
for tool in doxygen sphinx-build; do
  command -v "$tool" >/dev/null || { echo "docs.sh: $tool is missing (bash scripts/install-deps.sh installs it)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
export ZVK_SOURCE_DIR="$root" ZVK_DOCS_DIR="$out"
ZVK_VERSION=$(sed -n 's/^project(zvkInstrument VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
export ZVK_VERSION
(cd "$root" && doxygen docs/reference/Doxyfile)
python3 "$root/docs/reference/check_exports.py" "$root/include/zvkInstrument.h" "$out/xml"
# -E: a fresh environment, so nothing cached hides a warning.
sphinx-build -q -W --keep-going -E -b html -d "$out/python-doctrees" "$root/docs/python" "$out/html/python"
rm -rf "$out/python-doctrees"
echo "$out/html/index.html"
