"""Reads every SPC file under the given folders with the package's reader and fails when
one cannot be read; the crash and full-disk tests of the C++ test program run it on the
files their killed and starved runs leave. The log file and unfinished rewrites
("*.tmp") are not data, nor are the simulator's input files.

    python3 check_readable.py FOLDER...
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from zvkinstrument import SpcFormatError, read_spc  # noqa: E402

INPUTS = {"background.spc", "run.spc"}


def main(folders: list) -> int:
    files = failures = trailing = 0
    for folder in folders:
        for path in sorted(Path(folder).rglob("*")):
            if path.suffix not in (".spc", ".cgm") or path.name in INPUTS or not path.is_file():
                continue
            files += 1
            try:
                trailing += read_spc(path).trailing_bytes > 0
            except (OSError, SpcFormatError) as e:
                failures += 1
                print(e, file=sys.stderr)
    print(f"check_readable.py: {files} files read, {failures} unreadable, {trailing} with an uncounted subfile")
    return 0 if failures == 0 and files > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
