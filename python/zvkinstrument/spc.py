"""Reader of the SPC files the driver writes (new layout, little-endian, float values).

Single-spectrum files (reference single beam, chromatograms, calibration check),
multi-spectrum files (one subfile per coadded file, with its time) and the log
block that carries the audit trail. A file that does not hold what its header
says is refused with SpcFormatError.
"""
import datetime
import os
import struct
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

HEADER, SUBHEADER, LOG_HEADER = 512, 32, 64
VERSION_NEW = 0x4B
FLOAT_Y = 0x80
MULTIPLE = 0x04

X_UNITS = {0: "arbitrary", 1: "wavenumber (cm-1)", 5: "minutes"}
Y_UNITS = {0: "arbitrary intensity", 1: "interferogram", 2: "absorbance", 128: "transmission"}

# The driver's time stamps are local wall-clock milliseconds since 1601-01-01.
_EPOCH = datetime.datetime(1601, 1, 1)
_PLAUSIBLE_MS = 1.2e13  # about 1981; smaller stamps are not dates


class SpcFormatError(ValueError):
    """The file is not an SPC file as the driver writes it, or it is damaged."""


@dataclass
class Subfile:
    index: int
    time: float              # seconds since the file's first subfile
    y: np.ndarray
    x: Optional[np.ndarray]  # None when the subfile's point count is not the header's (x range unknown)


@dataclass
class SpcFile:
    path: str
    multi: bool
    experiment: int          # 1: gas chromatogram
    points: int
    first_x: float
    last_x: float
    x_units: int
    y_units: int
    comment: str
    timestamp: float         # ms; 0 in multi-spectrum files
    subfiles: List[Subfile] = field(default_factory=list)
    log_text: Optional[str] = None
    complete: bool = True    # False: a multi-spectrum file still being written (no subfile count yet)

    @property
    def chromatogram(self):
        """A chromatogram: over minutes, or marked as one (the driver marks only some)."""
        return self.experiment == 1 or self.x_units == 5

    @property
    def x(self):
        return self.subfiles[0].x

    @property
    def y(self):
        return self.subfiles[0].y

    @property
    def date(self):
        """The time stamp as a local date, or None when the file has none."""
        if self.timestamp < _PLAUSIBLE_MS:
            return None
        return _EPOCH + datetime.timedelta(milliseconds=self.timestamp)

    @property
    def x_unit_name(self):
        return X_UNITS.get(self.x_units, f"code {self.x_units}")

    @property
    def y_unit_name(self):
        return Y_UNITS.get(self.y_units, f"code {self.y_units}")


def _text(raw):
    raw = raw.split(b"\0", 1)[0]
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def _values(data, offset, count, what):
    end = offset + 4 * count
    if end > len(data):
        raise SpcFormatError(f"{what} is cut short: {count} values need bytes up to {end}, the file has {len(data)}")
    return np.frombuffer(data, "<f4", count, offset).astype(np.float64)


def read_spc(source):
    """Reads a file (path or bytes) into an SpcFile; raises SpcFormatError for a damaged one."""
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


def _parse(path, data):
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
        spc.subfiles.append(Subfile(0, 0.0, y, np.linspace(first_x, last_x, points)))
        if HEADER + SUBHEADER + 4 * points != len(body):
            raise SpcFormatError(f"has {len(body) - HEADER - SUBHEADER - 4 * points} bytes after its values")
    if log_offset:
        spc.log_text = _read_log(data, log_offset)
    return spc


def _read_subfiles(spc, body, count):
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
        x = np.linspace(spc.first_x, spc.last_x, points) if points == spc.points else None
        spc.subfiles.append(Subfile(index, float(time), y, x))
        position += SUBHEADER + 4 * points
        index += 1
    if spc.complete and position != len(body):
        raise SpcFormatError(f"has {len(body) - position} bytes after its {count} subfiles")
    # A run that ended before its first file leaves a whole file without subfiles;
    # anything after such a header must be a subfile.
    if not spc.subfiles and position != len(body):
        raise SpcFormatError("holds no complete subfile yet")


def _read_log(data, offset):
    if offset + LOG_HEADER > len(data):
        raise SpcFormatError(f"the log block at {offset} is cut short")
    disk_size, _, text_offset = struct.unpack_from("<III", data, offset)
    if text_offset < LOG_HEADER or text_offset > disk_size or offset + disk_size > len(data):
        raise SpcFormatError(f"the log block at {offset} has inconsistent sizes "
                             f"(block {disk_size}, text at {text_offset}, file {len(data)} bytes)")
    return _text(data[offset + text_offset:offset + disk_size])
