"""JCAMP-DX 5.01 and CSV forms of an SPC file.

JCAMP-DX: one block per spectrum; a multi-spectrum file becomes a compound file
(DATA TYPE=LINK) with one block per subfile. Values are written in the free
numeric format with the digits that give the files' 32-bit values back, so
XFACTOR and YFACTOR are 1. A spectrum with a value that is not finite is refused:
the format's "?" for it is dropped by common readers, which shifts every later
point.
"""
import csv
import datetime
import io
import math
import os
from typing import List, Optional

import numpy as np
import numpy.typing as npt

from .spc import SpcFile, Subfile

XUNITS = {0: "ARBITRARY UNITS", 1: "1/CM", 5: "MINUTES"}
YUNITS = {0: "ARBITRARY UNITS", 1: "ARBITRARY UNITS", 2: "ABSORBANCE", 128: "TRANSMITTANCE"}
ORIGIN = "zvkInstrument GC-IR spectrometer"
LINE = 80  # the longest line the format allows
EOL = "\r\n"


def _number(value: float) -> str:
    # Positional notation, as the readers of the format expect (some take "1e-05" for
    # two numbers); the shortest digits that give the stored 32-bit value back.
    return np.format_float_positional(np.float32(value), unique=True, trim="-")


def _x(value: float) -> str:
    # x values are stored as doubles
    return np.format_float_positional(float(value), unique=True, trim="-")


def _data_type(spc: SpcFile) -> str:
    if spc.chromatogram:
        return "CHROMATOGRAM"
    if spc.y_units == 1:
        return "INFRARED INTERFEROGRAM"
    return "INFRARED SPECTRUM"


def _long_date(spc: SpcFile, mtime: float) -> str:
    try:
        date = spc.date or datetime.datetime.fromtimestamp(mtime)
    except (OverflowError, OSError, ValueError):
        date = datetime.datetime(1970, 1, 1)  # a modification time out of the platform's range
    return date.strftime("%Y/%m/%d %H:%M:%S")


def _label_text(text: str) -> str:
    # A text line that begins like a label would end the value early.
    return EOL.join((" " + line if line.startswith("##") else line) for line in text.splitlines())


def _xydata(first_x: float, last_x: float, y: "npt.NDArray[np.float64]") -> List[str]:
    """The (X++(Y..Y)) table: each line starts with the x of its first value."""
    n = len(y)
    step = (last_x - first_x) / (n - 1) if n > 1 else 0.0
    lines, i = [], 0
    while i < n:
        line = _x(first_x + step * i)
        start = i
        while i < n and len(line) + 1 + len(_number(y[i])) <= LINE:
            line += " " + _number(y[i])
            i += 1
        if i == start:
            raise ValueError(f"the x value {line[:20]}... of point {i} does not fit a JCAMP-DX line of {LINE} characters")
        lines.append(line)
    return lines


def _block(title: str, spc: SpcFile, subfile: Subfile, date: str, extra: List[str]) -> List[str]:
    y = subfile.y
    if not (math.isfinite(spc.first_x) and math.isfinite(spc.last_x)):
        raise ValueError(f"its x range {spc.first_x} to {spc.last_x} is not finite: JCAMP-DX readers cannot take it")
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


def _require_spectra(spc: SpcFile) -> None:
    if not spc.subfiles:
        raise ValueError("holds no spectrum: its run ended before the first file")


def to_jcamp(spc: SpcFile, mtime: Optional[float] = None) -> str:
    """The JCAMP-DX 5.01 text of an SPC file.

    Parameters
    ----------
    spc : SpcFile
        The file, as `read_spc` gives it.
    mtime : float, optional
        Seconds since the epoch that date a file carrying no time stamp (its
        modification time, say); the epoch itself without it.

    Returns
    -------
    str
        One block, or for a multi-spectrum file a compound file with a block per subfile.

    Raises
    ------
    ValueError
        The file holds no spectrum, a subfile's x axis is not known, or a value or the
        x range is not finite or too long for a line.
    """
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


def to_csv(spc: SpcFile) -> str:
    """The CSV text of an SPC file.

    Parameters
    ----------
    spc : SpcFile
        The file, as `read_spc` gives it.

    Returns
    -------
    str
        A heading row, then x in the first column and one column per subfile (its time
        in the heading); values that are not finite are written as ``inf`` or ``nan``.

    Raises
    ------
    ValueError
        The file holds no spectrum, or a subfile's x axis is not known.
    """
    _require_spectra(spc)
    for sub in spc.subfiles:
        if sub.x is None:
            raise ValueError(f"subfile {sub.index} has {len(sub.y)} points, not the header's {spc.points}: "
                             "its x axis is not known")
    x = spc.subfiles[0].x
    assert x is not None
    x_name = {0: "x", 1: "wavenumber (cm-1)", 5: "time (min)"}.get(spc.x_units, "x")
    if spc.multi:
        names = [f"{spc.y_unit_name} subfile {s.index} at {s.time:.3f} s" for s in spc.subfiles]
    else:
        names = [spc.y_unit_name]
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow([x_name, *names])
    table = np.column_stack([x, *(s.y for s in spc.subfiles)])
    writer.writerows([f"{v:.9g}" for v in row] for row in table)
    return text.getvalue()


SUFFIX = {"jcamp": ".jdx", "csv": ".csv"}


def default_output(path: str, to: str) -> str:
    """The file a conversion writes when no output is named.

    Parameters
    ----------
    path : str
        The SPC file.
    to : {"jcamp", "csv"}
        The format.

    Returns
    -------
    str
        Beside the file: ``irdata.spc`` gives ``irdata.jdx``, and a file of another
        extension keeps it in the name, so ``irdata.cgm`` gives ``irdata_cgm.jdx``.
    """
    stem, extension = os.path.splitext(path)
    if extension.lower() != ".spc" and extension:
        stem += "_" + extension[1:]
    return stem + SUFFIX[to]
