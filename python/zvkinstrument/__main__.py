"""Command line: ``python -m zvkinstrument convert FILE --to jcamp|csv``, ``info FILE`` and ``live``."""
import argparse
import os
import sys
from typing import List, Optional

from .convert import SUFFIX, default_output, to_csv, to_jcamp
from .live import add_parser as add_live_parser
from .spc import SpcFormatError, read_spc


def convert(args: argparse.Namespace) -> None:
    spc = read_spc(args.file)
    if args.to == "jcamp":
        text = to_jcamp(spc, os.path.getmtime(args.file))
    else:
        text = to_csv(spc)
    output = args.output or default_output(args.file, args.to)
    try:
        with open(output, "w" if args.force else "x", newline="") as f:
            f.write(text)
    except FileExistsError:
        raise FileExistsError(f"{output} exists; --force replaces it") from None
    print(output)


def info(args: argparse.Namespace) -> None:
    spc = read_spc(args.file)
    kind = "multi-spectrum" if spc.multi else ("chromatogram" if spc.chromatogram else "single spectrum")
    print(f"file: {args.file}")
    print(f"kind: {kind}{'' if spc.complete else ' (still being written: no subfile count yet)'}")
    print(f"comment: {spc.comment!r}")
    print(f"x: {spc.first_x:.6g} to {spc.last_x:.6g} {spc.x_unit_name}, {spc.points} points")
    print(f"y: {spc.y_unit_name}")
    print(f"date: {spc.date or 'none'} (time stamp {spc.timestamp:.0f} ms)")
    print(f"subfiles: {len(spc.subfiles)}")
    if spc.trailing_bytes:
        print(f"after the counted subfiles: {spc.trailing_bytes} bytes (a subfile not yet counted)")
    if spc.multi:
        times = " ".join(f"{s.time:.3f}" for s in spc.subfiles)
        print(f"times (s): {times}")
    print("log text:" + (("\n" + spc.log_text) if spc.log_text else " none"))


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line.

    Parameters
    ----------
    argv : list of str, optional
        The arguments; those of the process without it.

    Returns
    -------
    int
        The exit status: 0, or 1 after a message on stderr.
    """
    parser = argparse.ArgumentParser(prog="python -m zvkinstrument", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("convert", help="write a JCAMP-DX or CSV file beside the SPC file")
    c.add_argument("file")
    c.add_argument("--to", choices=sorted(SUFFIX), required=True)
    c.add_argument("-o", "--output", help="output file (default: FILE.jdx or FILE.csv for FILE.spc, "
                                          "FILE_EXT.jdx or FILE_EXT.csv for another extension)")
    c.add_argument("-f", "--force", action="store_true", help="replace an existing output file")
    c.set_defaults(run=convert)
    i = commands.add_parser("info", help="print the header, subfiles, x range, times and log text")
    i.add_argument("file")
    i.set_defaults(run=info)
    add_live_parser(commands)
    args = parser.parse_args(argv)
    try:
        args.run(args)
    except (OSError, SpcFormatError, ValueError) as e:
        print(f"zvkinstrument: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
