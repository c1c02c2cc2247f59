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

from ._lib import exports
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
    voltage : float
        Peak-to-peak amplitude of `interferogram` (V).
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
    voltage: float
    absorbance: Optional[FloatArray] = None
    wavenumbers: Optional[FloatArray] = None
    gram_schmidt: Optional[float] = None

    @property
    def time(self) -> Optional[datetime.datetime]:
        """The time stamp as a naive local `datetime.datetime`, None when it is not a date."""
        return timestamp_date(self.timestamp)


class _Subfile:
    __slots__ = ("time", "values")

    def __init__(self, time_s: float, values: "npt.NDArray[np.float32]") -> None:
        self.time, self.values = time_s, values


class _RunFile:
    """Random reads of one multi-spectrum file that the driver is still appending to."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._file: Optional[BinaryIO] = None
        self._offsets = [HEADER]  # of subfile 0, 1, ...
        self.points = -1
        self.first_x = self.last_x = 0.0

    def _read(self, offset: int, size: int) -> bytes:
        if self._file is None:
            self._file = open(self.path, "rb", buffering=0)
        self._file.seek(offset)
        return self._file.read(size)

    def _error(self, text: str) -> SpcFormatError:
        return SpcFormatError(f"{self.path}: {text}")

    def subfile(self, k: int) -> Optional[_Subfile]:
        """Subfile `k` of a file that holds at least k + 1 complete subfiles, None while it does not."""
        if self.points < 0:
            header = self._read(0, HEADER)
            if len(header) < HEADER:
                return None
            flags, version, _, _, points, self.first_x, self.last_x = struct.unpack_from("<BBBBidd", header)
            if version != VERSION_NEW or not flags & MULTIPLE or not 0 <= points <= 32767:
                raise self._error("is not the multi-spectrum file of this run")
            self.points = points
        while len(self._offsets) <= k:  # walk the subheaders up to k
            head = self._read(self._offsets[-1], SUBHEADER)
            if len(head) < SUBHEADER:
                return None
            self._offsets.append(self._offsets[-1] + SUBHEADER + 4 * self._points(head, len(self._offsets) - 1))
        data = self._read(self._offsets[k], SUBHEADER + 4 * self.points)
        if len(data) < SUBHEADER:
            return None
        points = self._points(data, k)
        if points != self.points:
            data = self._read(self._offsets[k], SUBHEADER + 4 * points)
        if len(data) < SUBHEADER + 4 * points:
            return None
        time_s, = struct.unpack_from("<f", data, 4)
        return _Subfile(float(time_s), np.frombuffer(data, "<f4", points, SUBHEADER))

    def _points(self, head: bytes, k: int) -> int:
        _, _, index, _, _, _, points = struct.unpack_from("<BBHffIi", head)
        if index != k & 0xFFFF or not 0 <= points <= 32767:
            raise self._error(f"subfile {k} carries the index {index} and {points} points")
        return int(points)

    def close(self) -> None:
        if self._file is not None:
            self._file.close()
            self._file = None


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
        self._started_ns = 0
        self._chromatogram: "npt.NDArray[np.float32]" = np.empty(0, np.float32)
        self._chromatogram_offset = 0
        self._close_lock = threading.Lock()
        self._axis: Tuple[float, float, int, FloatArray] = (0.0, 0.0, 0, np.empty(0))
        self._warned: Set[str] = set()
        folder = spectrometer.storage_folder or ""
        self._folder = os.fspath(folder)
        self._ifg = _RunFile(self._folder + ("/irdata_ifg.spc" if spectra else "/BasisSet.spc"))
        self._abs = _RunFile(self._folder + "/irdata.spc") if spectra else None
        functions = exports()  # bound once per run: the fetch is on every file's path
        self._get_progress = functions["spectrometer_getFileProgress"]
        self._get_ifg = functions["spectrometer_getIFG"]
        self._get_abs = functions["spectrometer_getABS"]
        self._progress_value = ctypes.c_int()
        self._stamps = (ctypes.c_double(), ctypes.c_double())
        self._range = (ctypes.c_double(), ctypes.c_double())
        self._gs, self._count = ctypes.c_double(), ctypes.c_int()

    # Starting and ending
    def _begin(self) -> None:
        s = self._s
        if not s.is_open:
            raise error(20, "run on a closed spectrometer")
        if self._files is not None:
            s.files = self._files
        if self._scans is not None:
            s.scans = self._scans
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
            self._ifg.close()
            if self._abs is not None:
                self._abs.close()

    # The next file
    def _step(self) -> Optional[CompletedFile]:
        """The next file, or None when a wait is needed; raises StopIteration at the end."""
        if self._closed or (self._started and not self._s.is_open):
            self.close()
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
        failure, self._error = self._error, None
        if failure is not None:
            raise failure
        raise StopIteration

    def _progress(self) -> int:
        self._get_progress(ctypes.byref(self._progress_value))
        return self._progress_value.value

    def _file(self, k: int, completed: int, ended: bool) -> Optional[CompletedFile]:
        ifg = self._ifg.subfile(k)
        spectrum = self._abs.subfile(k) if self._abs is not None else None
        if ifg is None or (self._abs is not None and spectrum is None):
            if ended:  # counted by the driver but not on disk: the file was changed under the run
                raise SpcFormatError(f"{self._ifg.path}: file {k} of the run is missing")
            return None
        if k == completed - 1:
            live = self._fetch(k, ifg, spectrum)
            if live is not None:
                return live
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
        interferogram = ifg.values.astype(np.float64)
        completed_file = CompletedFile(k, origin + 1000.0 * ifg.time, interferogram, _peak_to_peak(interferogram))
        if spectrum is not None and self._abs is not None:
            completed_file.absorbance = spectrum.values.astype(np.float64)
            if spectrum.values.size == self._abs.points:
                completed_file.wavenumbers = self._wavenumbers(self._abs.first_x, self._abs.last_x, self._abs.points)
            completed_file.gram_schmidt = gram_schmidt
        return completed_file

    def _fetch(self, k: int, ifg: _Subfile, spectrum: Optional[_Subfile]) -> Optional[CompletedFile]:
        """File k from the driver, None unless the driver still holds it (the latest file)."""
        interferogram = np.empty(ifg.values.size)
        count = self._count
        count.value = ifg.values.size
        if self._get_ifg(_double_p(interferogram), ctypes.byref(count), ctypes.byref(self._stamps[0])) != 0:
            return None
        absorbance = None
        if spectrum is not None:
            absorbance = np.empty(spectrum.values.size)
            count.value = spectrum.values.size
            if self._get_abs(_double_p(absorbance), ctypes.byref(self._range[0]), ctypes.byref(self._range[1]),
                             ctypes.byref(count), ctypes.byref(self._stamps[1]), ctypes.byref(self._gs)) != 0:
                return None
        # The driver publishes file k + 1 before it counts it: what was fetched is file k
        # if the count held and the values are those on disk.
        if self._progress() != k + 1 or not np.array_equal(interferogram.astype(np.float32), ifg.values):
            return None
        stamp = self._stamps[0].value
        completed = CompletedFile(k, stamp, interferogram, _peak_to_peak(interferogram))
        if absorbance is not None and spectrum is not None:
            if self._stamps[1].value != stamp or not np.array_equal(absorbance.astype(np.float32), spectrum.values):
                return None
            completed.absorbance = absorbance
            completed.wavenumbers = self._wavenumbers(self._range[0].value, self._range[1].value, absorbance.size)
            completed.gram_schmidt = self._gs.value
        if self._origin is None:
            self._origin = stamp - 1000.0 * ifg.time
        return completed

    def _anchor(self, completed: int) -> bool:
        """Learns the run's first time stamp from the driver's latest file."""
        latest = completed - 1
        ifg = self._ifg.subfile(latest)
        spectrum = self._abs.subfile(latest) if self._abs is not None else None
        if ifg is not None and (self._abs is None or spectrum is not None):
            self._fetch(latest, ifg, spectrum)
        return self._origin is not None

    def _gram_schmidt(self, k: int) -> Optional[float]:
        """File k's value from the chromatogram file, None while the file does not hold it yet."""
        if k >= self._chromatogram.size - self._chromatogram_offset:
            # The chromatogram goes on from the runs since the last background run, so
            # file k is entry offset + k: the run's final file (marked as not a gas
            # chromatogram) holds offset + n entries, the one rewritten during the run at
            # file j (the last multiple of 10 below the count n) offset + j + 1, unless
            # file n itself is being completed with a rewrite.
            path = self._folder + "/irdata.cgm"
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
            self._chromatogram, self._chromatogram_offset = values, offset
            if k >= values.size - offset:
                return None
        return float(self._chromatogram[self._chromatogram_offset + k])

    def _wavenumbers(self, first: float, last: float, points: int) -> FloatArray:
        if self._axis[:3] != (first, last, points):
            axis = np.linspace(first, last, points)
            axis.flags.writeable = False  # shared by the run's files
            self._axis = (first, last, points, axis)
        return self._axis[3]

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
            raise
        return completed

    def __enter__(self) -> "Run":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    async def __aenter__(self) -> "Run":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_s", None) is not None:
            self.close()


def _peak_to_peak(values: FloatArray) -> float:
    return float(values.max() - values.min()) if values.size else 0.0


def _double_p(array: FloatArray) -> Any:
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))

