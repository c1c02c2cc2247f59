"""Command line: `python -m zvkinstrument convert FILE --to jcamp|csv`, `info FILE` and `live`."""
import argparse
import os
import sys

from .convert import to_csv, to_jcamp
from .live import add_parser as add_live_parser
from .spc import SpcFormatError, read_spc

SUFFIX = {"jcamp": ".jdx", "csv": ".csv"}


def convert(args):
    spc = read_spc(args.file)
    if args.to == "jcamp":
        text = to_jcamp(spc, os.path.getmtime(args.file))
    else:
        text = to_csv(spc)
    output = args.output or os.path.splitext(args.file)[0] + SUFFIX[args.to]
    with open(output, "w", newline="") as f:
        f.write(text)
    print(output)


def info(args):
    spc = read_spc(args.file)
    kind = "multi-spectrum" if spc.multi else ("chromatogram" if spc.chromatogram else "single spectrum")
    print(f"file: {args.file}")
    print(f"kind: {kind}{'' if spc.complete else ' (still being written: no subfile count yet)'}")
    print(f"comment: {spc.comment!r}")
    print(f"x: {spc.first_x:.6g} to {spc.last_x:.6g} {spc.x_unit_name}, {spc.points} points")
    print(f"y: {spc.y_unit_name}")
    print(f"date: {spc.date or 'none'} (time stamp {spc.timestamp:.0f} ms)")
    print(f"subfiles: {len(spc.subfiles)}")
    if spc.multi:
        times = " ".join(f"{s.time:.3f}" for s in spc.subfiles)
        print(f"times (s): {times}")
    print("log text:" + (("\n" + spc.log_text) if spc.log_text else " none"))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m zvkinstrument", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("convert", help="write a JCAMP-DX or CSV file beside the SPC file")
    c.add_argument("file")
    c.add_argument("--to", choices=sorted(SUFFIX), required=True)
    c.add_argument("-o", "--output", help="output file (default: FILE with .jdx or .csv)")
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
