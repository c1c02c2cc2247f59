"""JCAMP-DX 5.01 and CSV forms of an SPC file.

JCAMP-DX: one block per spectrum; a multi-spectrum file becomes a compound file
(DATA TYPE=LINK) with one block per subfile. Values are written in the free
numeric format with the digits that give the files' 32-bit values back, so
XFACTOR and YFACTOR are 1. A spectrum with a value that is not finite is refused:
the format's "?" for it is dropped by common readers, which shifts every later
point.
"""
import datetime
import math
import os

import numpy as np

from .spc import SpcFile

XUNITS = {0: "ARBITRARY UNITS", 1: "1/CM", 5: "MINUTES"}
YUNITS = {0: "ARBITRARY UNITS", 1: "ARBITRARY UNITS", 2: "ABSORBANCE", 128: "TRANSMITTANCE"}
ORIGIN = "zvkInstrument GC-IR spectrometer"
LINE = 80  # the longest line the format allows
EOL = "\r\n"


def _number(value):
    # Positional notation, as the readers of the format expect (some take "1e-05" for
    # two numbers); the shortest digits that give the stored 32-bit value back.
    return np.format_float_positional(np.float32(value), unique=True, trim="-")


def _x(value):
    # x values are stored as doubles
    return np.format_float_positional(float(value), unique=True, trim="-")


def _data_type(spc):
    if spc.chromatogram:
        return "CHROMATOGRAM"
    if spc.y_units == 1:
        return "INFRARED INTERFEROGRAM"
    return "INFRARED SPECTRUM"


def _long_date(spc, mtime):
    date = spc.date or datetime.datetime.fromtimestamp(mtime)
    return date.strftime("%Y/%m/%d %H:%M:%S")


def _label_text(text):
    # A text line that begins like a label would end the value early.
    return EOL.join((" " + line if line.startswith("##") else line) for line in text.splitlines())


def _xydata(first_x, last_x, y):
    """The (X++(Y..Y)) table: each line starts with the x of its first value."""
    n = len(y)
    step = (last_x - first_x) / (n - 1) if n > 1 else 0.0
    lines, i = [], 0
    while i < n:
        line = _x(first_x + step * i)
        while i < n and len(line) + 1 + len(_number(y[i])) <= LINE:
            line += " " + _number(y[i])
            i += 1
        lines.append(line)
    return lines


def _block(title, spc, subfile, date, extra):
    y = subfile.y
    if subfile.x is None:
        raise ValueError(f"subfile {subfile.index} has {len(y)} points, not the header's {spc.points}: "
                         "its x axis is not known")
    bad = np.flatnonzero(~np.isfinite(y))
    if bad.size:
        raise ValueError(f"subfile {subfile.index} holds a value that is not finite at point {bad[0]}: "
                         "JCAMP-DX readers cannot take it (CSV can)")
    lines = [f"##TITLE={title}", "##JCAMP-DX=5.01", f"##DATA TYPE={_data_type(spc)}", *extra,
             f"##ORIGIN={ORIGIN}", "##OWNER=", f"##LONG DATE={date}",
             f"##XUNITS={XUNITS.get(spc.x_units, 'ARBITRARY UNITS')}",
             f"##YUNITS={YUNITS.get(spc.y_units, 'ARBITRARY UNITS')}",
             f"##FIRSTX={_x(spc.first_x)}", f"##LASTX={_x(spc.last_x)}", f"##NPOINTS={len(y)}",
             "##XFACTOR=1", "##YFACTOR=1"]
    if len(y):
        lines += [f"##FIRSTY={_number(y[0])}", f"##MINY={_number(y.min())}", f"##MAXY={_number(y.max())}"]
    lines += ["##XYDATA=(X++(Y..Y))", *_xydata(spc.first_x, spc.last_x, y), "##END="]
    return lines


def _require_spectra(spc: SpcFile):
    if not spc.subfiles:
        raise ValueError("holds no spectrum: its run ended before the first file")


def to_jcamp(spc: SpcFile, mtime=None):
    """The JCAMP-DX text of a file; `mtime` (seconds) dates a file that carries no time stamp."""
    _require_spectra(spc)
    date = _long_date(spc, mtime if mtime is not None else 0)
    title = spc.comment.replace("\r", " ").replace("\n", " ").strip() or os.path.basename(spc.path) or "spectrum"
    audit = [f"##$AUDIT TRAIL={_label_text(spc.log_text)}"] if spc.log_text else []
    if not spc.multi:
        return EOL.join(_block(title, spc, spc.subfiles[0], date, audit)) + EOL
    lines = [f"##TITLE={title}", "##JCAMP-DX=5.01", "##DATA TYPE=LINK", f"##BLOCKS={len(spc.subfiles)}",
             f"##ORIGIN={ORIGIN}", "##OWNER=", f"##LONG DATE={date}", *audit]
    for sub in spc.subfiles:
        extra = [f"##BLOCK_ID={sub.index + 1}", f"##$SUBFILE INDEX={sub.index}",
                 f"##$SUBFILE TIME={_number(sub.time)}"]
        lines += _block(f"{title} subfile {sub.index} ({sub.time:.3f} s)", spc, sub, date, extra)
    lines.append("##END=")
    return EOL.join(lines) + EOL


def to_csv(spc: SpcFile):
    """x in the first column, then one column per subfile (its time in the heading)."""
    _require_spectra(spc)
    for sub in spc.subfiles:
        if sub.x is None:
            raise ValueError(f"subfile {sub.index} has {len(sub.y)} points, not the header's {spc.points}: "
                             "its x axis is not known")
    x_name = {0: "x", 1: "wavenumber (cm-1)", 5: "time (min)"}.get(spc.x_units, "x")
    if spc.multi:
        names = [f"{spc.y_unit_name} subfile {s.index} at {s.time:.3f} s" for s in spc.subfiles]
    else:
        names = [spc.y_unit_name]
    rows = [",".join(f'"{n}"' for n in [x_name, *names])]
    table = np.column_stack([spc.x] + [s.y for s in spc.subfiles])
    rows += [",".join(f"{v:.9g}" for v in row) for row in table]
    return "\n".join(rows) + "\n"
