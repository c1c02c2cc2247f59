"""Runs as iterators that yield every completed file once, in order.

The driver keeps only its latest file in memory and overwrites it two files later,
so a consumer slower than that would miss files if it took them from the driver
alone. Every completed file is also in the run's multi-spectrum files, appended
and flushed before the driver counts the file; the chromatogram file holds the
Gram-Schmidt values up to its last rewrite (the 1st, 11th, 21st ... file and the
end of the run). A run therefore reads file k from those files and takes it from
the driver only while k is the latest file, after checking that what it fetched
is the file on disk. Files the consumer has not taken yet stay on disk: a run
keeps one file in memory, plus one offset per multi-spectrum subfile and the
chromatogram values (some 50 bytes per file of the run).
"""
import asyncio
import ctypes
import datetime
import os
import struct
import threading
import time
import warnings
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, BinaryIO, Callable, Optional, Set, Tuple

import numpy as np
import numpy.typing as npt

from ._lib import raw_export
from .errors import STOPPED, ZvkError, error
from .spc import HEADER, MULTIPLE, SUBHEADER, VERSION_NEW, SpcFormatError, read_spc, timestamp_date

if TYPE_CHECKING:
    from .spectrometer import Spectrometer

FloatArray = npt.NDArray[np.float64]
READY = 4
CHROMATOGRAM_EVERY = 10  # the driver rewrites the chromatogram file at files 0, 10, 20 ...
CHROMATOGRAM_CAPACITY = 32768  # entries the driver's chromatogram holds


@dataclass
class CompletedFile:
    """One completed file of a run: the mean of its coadded scans and what the driver made of it.

    Attributes
    ----------
    index : int
        0-based position in the run.
    timestamp : float
        Time of the file's first scan: the driver's local wall-clock time in milliseconds
        since 1601-01-01 (`time` gives it as a `datetime.datetime`). Files read back from
        the run's files carry it to within a millisecond.
    interferogram : numpy.ndarray
        The coadded interferogram (V), two samples dropped at each end.
    absorbance : numpy.ndarray or None
        The absorbance spectrum; collection runs only.
    wavenumbers : numpy.ndarray or None
        The wavenumber (cm-1) of each absorbance value; collection runs only.
    gram_schmidt : float or None
        The file's Gram-Schmidt chromatogram value; collection runs only.
    """

    index: int
    timestamp: float
    interferogram: FloatArray
    absorbance: Optional[FloatArray] = None
    wavenumbers: Optional[FloatArray] = None
    gram_schmidt: Optional[float] = None

    @property
    def time(self) -> Optional[datetime.datetime]:
        """The time stamp as a naive local `datetime.datetime`, None when it is not a date."""
        return timestamp_date(self.timestamp)

    @property
    def voltage(self) -> float:
        """Peak-to-peak amplitude of `interferogram` (V)."""
        values = self.interferogram
        return float(values.max() - values.min()) if values.size else 0.0


class _Subfile:
    __slots__ = ("time", "values")

    def __init__(self, time_s: float, values: "npt.NDArray[np.float32]") -> None:
        self.time, self.values = time_s, values


_SUBHEADER = struct.Struct("<BBHffIi")
_FLOAT = struct.Struct("<f")


class _RunFile:
    """Random reads of one multi-spectrum file that the driver is still appending to."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._fd = -1
        self._offsets = [HEADER]  # of subfile 0, 1, ...
        self.points = -1
        self.first_x = self.last_x = 0.0

    def _read(self, offset: int, size: int) -> bytes:
        if self._fd < 0:
            self._fd = os.open(self.path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
        if _PREAD is not None:
            return _PREAD(self._fd, size, offset)
        os.lseek(self._fd, offset, os.SEEK_SET)
        return os.read(self._fd, size)

    def _error(self, text: str) -> SpcFormatError:
        return SpcFormatError(f"{self.path}: {text}")

    def head(self, k: int) -> Optional[Tuple[float, int]]:
        """(time in s, points) of subfile k, None while the file does not hold it."""
        if (self.points < 0 or len(self._offsets) <= k) and not self._walk(k):
            return None
        return self._subheader(k)

    def _walk(self, k: int) -> bool:
        """Reads the header and the subheaders before k; False while the file does not hold them."""
        if self.points < 0:
            header = self._read(0, HEADER)
            if len(header) < HEADER:
                return False
            flags, version, _, _, points, self.first_x, self.last_x = struct.unpack_from("<BBBBidd", header)
            if version != VERSION_NEW or not flags & MULTIPLE or not 0 <= points <= 32767:
                raise self._error("is not the multi-spectrum file of this run")
            self.points = points
        while len(self._offsets) <= k:
            if self._subheader(len(self._offsets) - 1) is None:
                return False
        return True

    def _subheader(self, k: int) -> Optional[Tuple[float, int]]:
        data = self._read(self._offsets[k], SUBHEADER)
        if len(data) < SUBHEADER:
            return None
        _, _, index, time_s, _, _, points = _SUBHEADER.unpack_from(data)
        if index != k & 0xFFFF or not 0 <= points <= 32767:
            raise self._error(f"subfile {k} carries the index {index} and {points} points")
        if len(self._offsets) == k + 1:
            self._offsets.append(self._offsets[k] + SUBHEADER + 4 * points)
        return time_s, points

    def subfile(self, k: int) -> Optional[_Subfile]:
        """Subfile k, None while the file does not hold all of it."""
        head = self.head(k)
        if head is None:
            return None
        data = self._read(self._offsets[k] + SUBHEADER, 4 * head[1])
        if len(data) < 4 * head[1]:
            return None
        return _Subfile(head[0], np.frombuffer(data, "<f4"))

    def close(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1


_PREAD: Optional[Callable[[int, int, int], bytes]] = getattr(os, "pread", None)
# A pointer to a numpy array's first value is byref(_DOUBLE_AT(array)) (null for an empty
# array), some ten times faster than `array.ctypes.data`: numpy arrays are buffers.
_DOUBLE_AT: Callable[[Any], ctypes.c_double] = ctypes.c_double.from_buffer
byref = ctypes.byref


class Run:
    """A run of the spectrometer as a sync or async iterator of `CompletedFile`.

    Made by `Spectrometer.collection` and `Spectrometer.background`. The run starts
    with the first iteration and yields every file it completes exactly once, in
    order, however long the loop's body takes: files the loop has not reached wait
    in the run's files on disk, not in memory. Leaving the loop early (``break``,
    an exception), `close`, leaving a ``with`` or ``async with`` block, or cancelling
    the task that iterates it stops the run. A stop asked for with
    `Spectrometer.stop` ends the iteration normally, after the files completed
    before it.

    Raises
    ------
    ZvkError
        The run could not start or failed (a subclass chosen by the driver's code),
        raised once the files completed before the failure have been yielded.
    TimeoutError
        No file completed for `timeout` seconds; the run is stopped.
    """

    _WAITED = ("coadd", "files", "error")

    def __init__(self, spectrometer: "Spectrometer", start: Callable[[], None], spectra: bool,
                 files: Optional[int], scans: Optional[int], timeout: float) -> None:
        self._s, self._start, self._spectra = spectrometer, start, spectra
        self._files, self._scans, self._timeout = files, scans, timeout
        self._started = self._ended = self._closed = False
        self._next = 0
        self._error: Optional[ZvkError] = None
        self._origin: Optional[float] = None  # ms time stamp of file 0
        self._origin_exact = False  # taken from file 0 itself
        self._started_ns = 0
        self._chromatogram: "npt.NDArray[np.float32]" = np.empty(0, np.float32)
        self._chromatogram_offset = 0
        self._known_gram_schmidt: Optional[Tuple[int, float]] = None  # (file, value) from the driver
        self._close_lock = threading.Lock()
        self._axis_key: Tuple[float, float, int] = (0.0, 0.0, 0)
        self._axis: FloatArray = np.empty(0)
        self._warned: Set[str] = set()
        self._use_folder(spectrometer.storage_folder or "")
        # Bound once per run and called with pointers made once: this is every file's path.
        self._get_progress = raw_export("spectrometer_getFileProgress")
        self._get_ifg = raw_export("spectrometer_getIFG")
        self._get_abs = raw_export("spectrometer_getABS")
        # The outputs: stamp, first x, last x, Gram-Schmidt value, the absorbance's stamp.
        self._values = (ctypes.c_double * 5)()
        self._abs_points = -1  # of the latest spectrum
        self._count_int, self._progress_int = ctypes.c_int(), ctypes.c_int()
        self._to_progress, self._to_count = ctypes.byref(self._progress_int), ctypes.byref(self._count_int)
        self._to_stamp, self._to_first, self._to_last, self._to_gs, self._to_abs_stamp = (
            ctypes.byref(self._values, 8 * i) for i in range(5))

    def _use_folder(self, folder: str) -> None:
        # Where the driver writes: the folder as set, then "/" and the name.
        self._cgm_path = folder + "/irdata.cgm"
        self._ifg = _RunFile(folder + ("/irdata_ifg.spc" if self._spectra else "/BasisSet.spc"))
        self._abs = _RunFile(folder + "/irdata.spc") if self._spectra else None

    # Starting and ending
    def _begin(self) -> None:
        s = self._s
        if not s.is_open:
            raise error(20, "run on a closed spectrometer")
        if self._files is not None:
            s.files = self._files
        if self._scans is not None:
            s.scans = self._scans
        self._use_folder(s.storage_folder or "")  # as it is at the start
        s._take_events(self._WAITED)  # what an earlier run left
        s._stop_requested = False
        self._started = True
        self._started_ns = time.time_ns()
        try:
            self._start()
        except ZvkError:
            self._ended = True
            raise

    def _handle(self, fired: Set[str]) -> None:
        if not fired:
            self.close()
            raise TimeoutError(f"no file completed within {self._timeout} s; the run is stopped")
        if "files" in fired:
            self._ended = True
        elif "error" in fired and self._s.status == READY:
            # The status is Ready before the end event; an error event during the run
            # (a chromatogram snapshot that could not be written) leaves it going.
            self._ended = True
            code = self._s.last_error
            if not (code == STOPPED and self._s._stop_requested):
                self._error = error(code, "run")

    def close(self) -> None:
        """Stops the run if it is still going and ends the iteration; closing twice does nothing.

        May be called from another thread while one iterates the run.
        """
        with self._close_lock:  # a second caller returns once the run has stopped
            self._closed = True
            if self._started and not self._ended:
                self._ended = True
                if self._s.is_open:
                    try:
                        self._s.stop()
                    except ZvkError:
                        pass  # it had ended

    def _release(self) -> None:
        # Only on the iterating thread, or when nothing iterates: a read may be under way.
        self._ifg.close()
        if self._abs is not None:
            self._abs.close()

    # The next file
    def _step(self) -> Optional[CompletedFile]:
        """The next file, or None when a wait is needed; raises StopIteration at the end."""
        if self._closed or (self._started and not self._s.is_open):
            self.close()
            self._release()
            raise StopIteration
        if not self._started:
            self._begin()
        ended = self._ended  # before the count: a run that has ended has its final count
        completed = self._progress()
        if self._next < completed:
            f = self._file(self._next, completed, ended)
            if f is not None:
                self._next += 1
            return f
        if not ended:
            return None
        self.close()
        self._release()
        failure, self._error = self._error, None
        if failure is not None:
            raise failure
        raise StopIteration

    def _progress(self) -> int:
        self._get_progress(self._to_progress)
        return self._progress_int.value

    def _file(self, k: int, completed: int, ended: bool) -> Optional[CompletedFile]:
        if k == completed - 1:
            live = self._fetch(k)
            if live is not None:
                return live
        ifg = self._ifg.subfile(k)
        spectrum = self._abs.subfile(k) if self._abs is not None else None
        if ifg is None or (self._abs is not None and spectrum is None):
            if ended:  # counted by the driver but not on disk: the file was changed under the run
                raise SpcFormatError(f"{self._ifg.path}: file {k} of the run is missing")
            return None
        if self._origin is None and not self._anchor(completed):
            if not ended:
                return None
            self._warn("times", "the run's time stamps are not known: they are NaN")
        gram_schmidt = None
        if self._spectra:
            gram_schmidt = self._gram_schmidt(k)
            if gram_schmidt is None:
                if not ended:
                    return None
                self._warn("gs", "the chromatogram file lacks some of the run's Gram-Schmidt values: they are None")
        origin = np.nan if self._origin is None else self._origin
        completed_file = CompletedFile(k, origin + 1000.0 * ifg.time, ifg.values.astype(np.float64))
        if spectrum is not None and self._abs is not None:
            self._abs_points = spectrum.values.size
            completed_file.absorbance = spectrum.values.astype(np.float64)
            if spectrum.values.size == self._abs.points:
                completed_file.wavenumbers = self._wavenumbers(self._abs.first_x, self._abs.last_x, self._abs.points)
            completed_file.gram_schmidt = gram_schmidt
        return completed_file

    def _fetch(self, k: int) -> Optional[CompletedFile]:
        """File k from the driver, None unless the driver still holds it (the latest file)."""
        ifg = self._ifg.head(k)
        if ifg is None:
            return None
        spectra = self._abs is not None
        if spectra and self._abs_points < 0:
            spectrum = self._abs.head(k)  # type: ignore[union-attr]
            if spectrum is None:
                return None
            self._abs_points = spectrum[1]
        values, count = self._values, self._count_int
        interferogram = np.empty(ifg[1])
        count.value = ifg[1]
        if self._get_ifg(byref(_DOUBLE_AT(interferogram)) if ifg[1] else None, self._to_count, self._to_stamp):
            return None
        absorbance = wavenumbers = gram_schmidt = None
        if spectra:  # as many points as the last spectrum: else 14, and read from disk
            points = count.value = self._abs_points
            absorbance = np.empty(points)
            if self._get_abs(byref(_DOUBLE_AT(absorbance)) if points else None, self._to_first, self._to_last,
                             self._to_count, self._to_abs_stamp, self._to_gs):
                self._abs_points = -1
                return None
        # The driver publishes file k + 1 before it counts it: what was fetched is file k
        # if the count held and its time is that of subfile k on disk (the writer's
        # float seconds since file 0); before file 0's time is known, if its values
        # are those on disk.
        self._get_progress(self._to_progress)
        stamp = values[0]
        if self._progress_int.value != k + 1 or (spectra and values[4] != stamp):
            return None
        origin = self._origin
        if self._origin_exact and origin is not None:
            if _FLOAT.unpack(_FLOAT.pack((stamp - origin) / 1000.0))[0] != ifg[0]:
                return None
        elif not self._on_disk(k, interferogram, absorbance):
            return None
        elif k == 0 or origin is None:
            self._origin = stamp - 1000.0 * ifg[0]  # exact for file 0, whose time is 0
            self._origin_exact = k == 0
        if absorbance is not None:
            wavenumbers = self._wavenumbers(values[1], values[2], absorbance.size)
            gram_schmidt = values[3]
            self._known_gram_schmidt = (k, gram_schmidt)
        return CompletedFile(k, stamp, interferogram, absorbance, wavenumbers, gram_schmidt)

    def _on_disk(self, k: int, interferogram: FloatArray, absorbance: Optional[FloatArray]) -> bool:
        ifg = self._ifg.subfile(k)
        if ifg is None or not np.array_equal(interferogram.astype(np.float32), ifg.values):
            return False
        if absorbance is None or self._abs is None:
            return True
        spectrum = self._abs.subfile(k)
        return spectrum is not None and np.array_equal(absorbance.astype(np.float32), spectrum.values)

    def _anchor(self, completed: int) -> bool:
        """Learns file 0's time stamp from the driver's latest file, when it is that file."""
        self._fetch(completed - 1)
        return self._origin is not None

    def _gram_schmidt(self, k: int) -> Optional[float]:
        """File k's value from the chromatogram file, None while the file does not hold it yet."""
        if k >= self._chromatogram.size - self._chromatogram_offset:
            # The chromatogram goes on from the runs since the last background run, so
            # file k is entry offset + k: the run's final file (marked as not a gas
            # chromatogram) holds offset + n entries, the one rewritten during the run at
            # file j (the last multiple of 10 below the count n) offset + j + 1, unless
            # file n itself is being completed with a rewrite.
            path = self._cgm_path
            before = self._progress()
            try:
                if os.stat(path).st_mtime_ns < self._started_ns:
                    return None  # an earlier run's
                chromatogram = read_spc(path)
                values = chromatogram.subfiles[0].y.astype(np.float32)
            except (OSError, SpcFormatError, IndexError):
                return None  # not written yet, or being replaced
            completed = self._progress()
            if chromatogram.experiment != 1:
                offset = values.size - completed
            elif before == completed and completed % CHROMATOGRAM_EVERY != 0:
                offset = values.size - CHROMATOGRAM_EVERY * ((completed - 1) // CHROMATOGRAM_EVERY) - 1
            else:
                return None
            if offset < 0 or values.size >= CHROMATOGRAM_CAPACITY - 1:
                return None  # not this run's, or full
            known = self._known_gram_schmidt  # a rewrite that failed leaves an older file
            if known is not None and offset + known[0] < values.size and \
                    values[offset + known[0]] != np.float32(known[1]):
                return None
            self._chromatogram, self._chromatogram_offset = values, offset
            if k >= values.size - offset:
                return None
        return float(self._chromatogram[self._chromatogram_offset + k])

    def _wavenumbers(self, first: float, last: float, points: int) -> FloatArray:
        key = (first, last, points)
        if key != self._axis_key:
            self._axis = np.linspace(first, last, points)
            self._axis.flags.writeable = False  # shared by the run's files
            self._axis_key = key
        return self._axis

    def _warn(self, key: str, text: str) -> None:
        if key not in self._warned:
            self._warned.add(key)
            warnings.warn(text, RuntimeWarning, stacklevel=4)

    # The iterator protocols
    def __iter__(self) -> "Run":
        return self

    def __next__(self) -> CompletedFile:
        while (completed := self._step()) is None:
            self._handle(self._s._wait_events(self._WAITED, self._timeout))
        return completed

    def __aiter__(self) -> "Run":
        return self

    async def __anext__(self) -> CompletedFile:
        try:
            while (completed := self._step()) is None:
                self._handle(await self._s._wait_events_async(self._WAITED, self._timeout))
        except StopIteration:
            raise StopAsyncIteration from None
        except asyncio.CancelledError:
            self.close()
            self._release()
            raise
        return completed

    def __enter__(self) -> "Run":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
        self._release()

    async def __aenter__(self) -> "Run":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self.close()
        self._release()

    def __del__(self) -> None:
        if getattr(self, "_s", None) is not None:  # a loop left with break: stop the run
            self.close()
            self._release()



