"""Reader of the SPC files the driver writes (new layout, little-endian, float values).

Single-spectrum files (reference single beam, chromatograms, calibration check),
multi-spectrum files (one subfile per coadded file, with its time) and the log
block that carries the audit trail. A file that does not hold what its header
says is refused with SpcFormatError.
"""
import datetime
import math
import os
import struct
from dataclasses import dataclass, field
from typing import List, Optional, Union

import numpy as np
import numpy.typing as npt

HEADER, SUBHEADER, LOG_HEADER = 512, 32, 64
VERSION_NEW = 0x4B
FLOAT_Y = 0x80
MULTIPLE = 0x04

X_UNITS = {0: "arbitrary", 1: "wavenumber (cm-1)", 5: "minutes"}
Y_UNITS = {0: "arbitrary intensity", 1: "interferogram", 2: "absorbance", 128: "transmission"}

# The driver's time stamps are local wall-clock milliseconds since 1601-01-01.
_EPOCH = datetime.datetime(1601, 1, 1)
_PLAUSIBLE_MS = 1.2e13  # about 1981; smaller stamps are not dates
FloatArray = npt.NDArray[np.float64]


def timestamp_date(milliseconds: float) -> Optional[datetime.datetime]:
    """A time stamp of the driver as a date.

    Parameters
    ----------
    milliseconds : float
        Local wall-clock time in milliseconds since 1601-01-01, as the driver stamps files.

    Returns
    -------
    datetime.datetime or None
        The naive local date and time; None for a value that is not a date of this
        era (0, negative, before 1981, beyond the year 9999 or not finite).
    """
    if not (math.isfinite(milliseconds) and milliseconds >= _PLAUSIBLE_MS):
        return None
    try:
        return _EPOCH + datetime.timedelta(milliseconds=milliseconds)
    except OverflowError:
        return None


class SpcFormatError(ValueError):
    """The file is not an SPC file as the driver writes it, or it is damaged."""


@dataclass
class Subfile:
    """One spectrum (trace) of an SPC file.

    Attributes
    ----------
    index : int
        0-based position in the file.
    time : float
        Seconds since the file's first subfile (0 in single-spectrum files).
    y : numpy.ndarray
        The values.
    x : numpy.ndarray or None
        The x of each value; None when the subfile's point count is not the header's,
        so its x range is not known.
    """

    index: int
    time: float
    y: FloatArray
    x: Optional[FloatArray]


@dataclass
class SpcFile:
    """The contents of an SPC file that the driver wrote (`read_spc`).

    Attributes
    ----------
    path : str
        Where it was read from, ``""`` for bytes.
    multi : bool
        A multi-spectrum file (one subfile per file of a run).
    experiment : int
        The header's experiment code, 1 for a gas chromatogram.
    points : int
        Points per subfile, as the header says.
    first_x, last_x : float
        The x of the first and last point.
    x_units, y_units : int
        The SPC unit codes (`x_unit_name`, `y_unit_name`).
    comment : str
        The header's comment (the title of a chromatogram).
    timestamp : float
        Local time in ms since 1601-01-01 (`date`); 0 in multi-spectrum files.
    subfiles : list of Subfile
        The spectra.
    log_text : str or None
        The audit trail of the log block, None without one.
    complete : bool
        False for a multi-spectrum file still being written by a writer that counts
        its subfiles only at the end.
    trailing_bytes : int
        Bytes after the counted subfiles of a multi-spectrum file: a subfile appended
        but not yet counted, when a run was read while it wrote or was cut short.
    """

    path: str
    multi: bool
    experiment: int
    points: int
    first_x: float
    last_x: float
    x_units: int
    y_units: int
    comment: str
    timestamp: float
    subfiles: List[Subfile] = field(default_factory=list)
    log_text: Optional[str] = None
    complete: bool = True
    trailing_bytes: int = 0

    @property
    def chromatogram(self) -> bool:
        """A chromatogram: over minutes, or marked as one (the driver marks only some)."""
        return self.experiment == 1 or self.x_units == 5

    @property
    def x(self) -> Optional[FloatArray]:
        """The first subfile's x values."""
        return self.subfiles[0].x

    @property
    def y(self) -> FloatArray:
        """The first subfile's values."""
        return self.subfiles[0].y

    @property
    def date(self) -> Optional[datetime.datetime]:
        """The time stamp as a naive local date, None when the file has none (see `timestamp_date`)."""
        return timestamp_date(self.timestamp)

    @property
    def x_unit_name(self) -> str:
        """The x unit in words."""
        return X_UNITS.get(self.x_units, f"code {self.x_units}")

    @property
    def y_unit_name(self) -> str:
        """The y unit in words."""
        return Y_UNITS.get(self.y_units, f"code {self.y_units}")


def _text(raw: bytes) -> str:
    raw = raw.split(b"\0", 1)[0]
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def _axis(first: float, last: float, points: int) -> FloatArray:
    with np.errstate(invalid="ignore", over="ignore"):  # a damaged range gives NaN, not a warning
        return np.linspace(first, last, points)


def _values(data: bytes, offset: int, count: int, what: str) -> FloatArray:
    end = offset + 4 * count
    if end > len(data):
        raise SpcFormatError(f"{what} is cut short: {count} values need bytes up to {end}, the file has {len(data)}")
    return np.frombuffer(data, "<f4", count, offset).astype(np.float64)


def read_spc(source: Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]) -> SpcFile:
    """Reads an SPC file that the driver wrote.

    Parameters
    ----------
    source : str, os.PathLike, bytes, bytearray or memoryview
        The file's path, or its contents.

    Returns
    -------
    SpcFile
        Its header, subfiles and log text. A multi-spectrum file read while its run
        wrote it, or left by a run cut short, gives its counted subfiles and the
        bytes after them in `SpcFile.trailing_bytes`.

    Raises
    ------
    SpcFormatError
        The file is not one the driver writes, or it is damaged.
    OSError
        The file cannot be read.
    """
    if isinstance(source, (bytes, bytearray, memoryview)):
        path, data = "", bytes(source)
    else:
        path = os.fspath(source)
        with open(path, "rb") as f:
            data = f.read()
    try:
        return _parse(path, data)
    except SpcFormatError as e:
        raise SpcFormatError(f"{path or 'SPC data'}: {e}") from None


def _parse(path: str, data: bytes) -> SpcFile:
    if len(data) < HEADER:
        if len(data) >= 28 and not any(data[:24]):
            raise SpcFormatError("holds no spectrum: the run that wrote it ended before its first file")
        raise SpcFormatError(f"too short for an SPC header ({len(data)} of {HEADER} bytes)")
    flags, version, experiment, exponent, points, first_x, last_x, count, x_units, y_units = struct.unpack_from(
        "<BBBBidd iBB", data, 0)
    if version == 0 and not any(data[:24]):
        raise SpcFormatError("holds no spectrum: the run that wrote it ended before its first file")
    if version != VERSION_NEW:
        raise SpcFormatError(f"not an SPC file of the new little-endian layout (version byte 0x{version:02X})")
    if flags not in (0, MULTIPLE):
        raise SpcFormatError(f"holds a layout this reader does not know (flags 0x{flags:02X})")
    if exponent != FLOAT_Y:
        raise SpcFormatError(f"holds scaled integer values (exponent 0x{exponent:02X}), not floats")
    if points < 0 or count < 0:
        raise SpcFormatError(f"has a negative point count ({points}) or subfile count ({count})")
    log_offset, = struct.unpack_from("<I", data, 248)
    end = log_offset if log_offset else len(data)
    if end < HEADER or end > len(data):
        raise SpcFormatError(f"log block offset {log_offset} lies outside the file ({len(data)} bytes)")
    stamp, = struct.unpack_from("<d", data, 500)
    spc = SpcFile(path=path, multi=bool(flags & MULTIPLE), experiment=experiment, points=points,
                  first_x=first_x, last_x=last_x, x_units=x_units, y_units=y_units,
                  comment=_text(data[88:218]), timestamp=stamp)
    body = data[:end]
    if spc.multi:
        _read_subfiles(spc, body, count)
    else:
        if count != 1:
            raise SpcFormatError(f"a single-spectrum file with a subfile count of {count}")
        if len(body) < HEADER + SUBHEADER:
            raise SpcFormatError("is cut short before its values")
        y = _values(body, HEADER + SUBHEADER, points, "the spectrum")
        spc.subfiles.append(Subfile(0, 0.0, y, _axis(first_x, last_x, points)))
        if HEADER + SUBHEADER + 4 * points != len(body):
            raise SpcFormatError(f"has {len(body) - HEADER - SUBHEADER - 4 * points} bytes after its values")
    if log_offset:
        spc.log_text = _read_log(data, log_offset)
    return spc


def _read_subfiles(spc: SpcFile, body: bytes, count: int) -> None:
    # A file still being written has no subfile count yet: read its complete subfiles.
    spc.complete = count > 0
    position, index = HEADER, 0
    while (index < count) if spc.complete else (position + SUBHEADER <= len(body)):
        if position + SUBHEADER > len(body):
            raise SpcFormatError(f"is cut short: subfile {index} of {count} is missing")
        _, _, stored, time, _, _, points = struct.unpack_from("<BBHffIi", body, position)
        if stored != index & 0xFFFF:
            raise SpcFormatError(f"subfile {index} carries the index {stored}")
        if points < 0 or (index == 0 and points != spc.points):
            raise SpcFormatError(f"subfile {index} has {points} points, the header {spc.points}")
        what = f"subfile {index} of {count}" if spc.complete else f"subfile {index}"
        if not spc.complete and position + SUBHEADER + 4 * points > len(body):
            break  # the one being written
        y = _values(body, position + SUBHEADER, points, what)
        x = _axis(spc.first_x, spc.last_x, points) if points == spc.points else None
        spc.subfiles.append(Subfile(index, float(time), y, x))
        position += SUBHEADER + 4 * points
        index += 1
    if spc.complete:
        # The writer appends a subfile before it counts it.
        spc.trailing_bytes = len(body) - position
    # A run that ended before its first file leaves a whole file without subfiles;
    # anything after such a header must be a subfile.
    if not spc.subfiles and position != len(body):
        raise SpcFormatError("holds no complete subfile yet")


def _read_log(data: bytes, offset: int) -> str:
    if offset + LOG_HEADER > len(data):
        raise SpcFormatError(f"the log block at {offset} is cut short")
    disk_size, _, text_offset = struct.unpack_from("<III", data, offset)
    if text_offset < LOG_HEADER or text_offset > disk_size or offset + disk_size > len(data):
        raise SpcFormatError(f"the log block at {offset} has inconsistent sizes "
                             f"(block {disk_size}, text at {text_offset}, file {len(data)} bytes)")
    return _text(data[offset + text_offset:offset + disk_size])
