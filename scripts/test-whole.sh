#!/usr/bin/env bash
# Runs the test program whole, every test in one process (ctest gives each test a
# process of its own), so that state one test leaves behind for another shows.
# The run gets a temporary folder and a working folder of its own; afterwards both
# must be empty, and no file in the filesystem root may be new or rewritten.
# Expects a build (scripts/test.sh); takes about half a minute, at most 20.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${ZVK_BUILD_DIR:-build}/tests/zvk_tests")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tmp" "$scratch/work"
root_before=$(ls -A / | LC_ALL=C sort)
touch "$scratch/start"

status=0
(cd "$scratch/work" && TMPDIR="$scratch/tmp" timeout --kill-after=30 1200 "$program" --gtest_brief=1) || status=$?
[ "$status" -eq 124 ] && echo "test-whole: the test program did not end within 20 minutes" >&2

new_in_root=$(comm -13 <(echo "$root_before") <(ls -A / | LC_ALL=C sort))
written_in_root=$(find / -mindepth 1 -maxdepth 1 -type f -newer "$scratch/start")
if [ -n "$new_in_root$written_in_root" ]; then
  echo "test-whole: the tests wrote into /:" $new_in_root $written_in_root >&2
  status=1
fi
for folder in tmp work; do
  if [ -n "$(ls -A "$scratch/$folder")" ]; then
    echo "test-whole: the tests left in their $folder folder:" >&2
    ls -A "$scratch/$folder" >&2
    status=1
  fi
done
exit "$status"
