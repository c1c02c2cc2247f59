"""The spectrometer as a Python object: settings as properties, runs as iterators."""
import ctypes
import os
from dataclasses import dataclass
from typing import Optional

import numpy as np

from ._events import HostEvents
from ._lib import lib
from .errors import REFUSED, ZvkError, check

SIMULATOR, USB = 1, 0
STATUS_CLOSED, STATUS_READY, STATUS_ACQUIRING, STATUS_ERROR = 1, 4, 8, 32
NO_DATA, DATA_MISMATCH = 18, 14
# What this process last set of the settings that have no getter (one driver state per process).
_last_set = {}


@dataclass
class CompletedFile:
    """One completed file of a run (a group of coadded scans)."""
    index: int                      # 0-based, in the run
    timestamp: float                # ms, time of the file's first scan
    interferogram: np.ndarray
    voltage: float                  # peak-to-peak of the interferogram, V
    absorbance: Optional[np.ndarray] = None   # collection runs only
    wavenumbers: Optional[np.ndarray] = None  # cm-1, one per absorbance value
    gram_schmidt: Optional[float] = None      # collection runs only


def _call(name, *args):
    return check(getattr(lib, name)(*args), name)


def _get(name, ctype=ctypes.c_int):
    value = ctype()
    _call(name, ctypes.byref(value))
    return value.value


def _setting(name, ctype=ctypes.c_int, doc=""):
    """A setting with an exported getter and setter."""
    return property(lambda self: _get("spectrometer_get" + name, ctype),
                    lambda self, value: _call("spectrometer_set" + name, value), doc=doc)


def _written(name, doc="", convert=None):
    """A setting the driver only takes: reading it gives what this process last set, None before."""
    def set_(self, value):
        _call("spectrometer_set" + name, convert(value) if convert else value)
        _last_set[name] = value
    return property(lambda self: _last_set.get(name), set_, doc=doc)


def _text(value):
    return value.encode() if isinstance(value, str) else value


def _array(values, name):
    array = np.ascontiguousarray(values, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional")
    return array


def _double_p(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def wavelength_calibration(reference, sample, band_wavenumber):
    """The reference laser's wavelength (um) from a reference and a sample interferogram and the
    true position (cm-1) of one of the sample's bands; changes no setting, needs no instrument."""
    reference, sample = _array(reference, "reference"), _array(sample, "sample")
    if reference.size != sample.size:
        raise ValueError("reference and sample must have the same number of points")
    result = ctypes.c_double()
    _call("spectrometer_wavelengthCalibration", _double_p(reference), _double_p(sample), reference.size,
          band_wavenumber, ctypes.byref(result))
    return result.value


class Spectrometer:
    """The driver's one instrument. Open it with `Spectrometer.open(...)`, best in a `with` block.

    The driver keeps one state per process, so one object at a time is open; its
    settings persist across close and open.
    """

    _current = None  # the open one

    def __init__(self):
        self._events = None

    @classmethod
    def open(cls, simulator=False):
        """Opens the simulator or the USB instrument; raises ZvkError when that fails."""
        if Spectrometer._current is not None:
            # Opening again would close the driver under the first object's feet.
            raise RuntimeError("the spectrometer is already open in this process; close it first")
        s = cls()
        s._events = HostEvents()
        Spectrometer._current = s
        try:
            s._register(s._events.handles)
            _call("spectrometer_open", SIMULATOR if simulator else USB)
        except BaseException:
            s.close()
            raise
        return s

    def _register(self, handles):
        lib.spectrometer_setScanCompleteEventHandle(None)
        lib.spectrometer_setCoaddCompleteEventHandle(handles.get("coadd"))
        lib.spectrometer_setFilesCompleteEventHandle(handles.get("files"))
        lib.spectrometer_setErrorEventHandle(handles.get("error"))

    def close(self):
        """Stops a run, closes the instrument and releases the events. Closing twice does nothing."""
        if self._events is None:
            return
        lib.spectrometer_close()  # always returns 1
        self._register({})
        self._events.close()
        self._events = None
        Spectrometer._current = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def is_open(self):
        return self._events is not None

    # State and versions
    status = property(lambda self: _get("spectrometer_getStatus"), doc="STATUS_* value")
    last_error = property(lambda self: _get("spectrometer_getLastError"), doc="last recorded error code")
    dll_version = property(lambda self: _get("spectrometer_getDLLVersion"))
    firmware_version = property(lambda self: _get("spectrometer_getFirmwareVersion"))

    def initialize(self):
        _call("spectrometer_initialize")

    # Settings
    scans = _setting("Scans", doc="scans coadded per file")
    gain = _setting("Gain")
    apodization = _setting("Apodization")
    phase_correction = _setting("PhaseCorrection")
    zero_fill = _setting("ZeroFill")
    laser_wavelength = _setting("LaserWavelength", ctypes.c_double, "reference laser, um")
    source_power = _setting("SourcePower", ctypes.c_double)
    resolution = _written("Resolution", "4, 8 or 16 cm-1")
    storage_folder = _written("StorageFolder", "folder of the log and every output file",
                              lambda path: os.fspath(path).rstrip("/\\") or os.fspath(path))
    simulator_data_file = _written("SimulatorDataFile", convert=os.fspath)
    simulator_sample_time = _written("SimulatorSampleTime", "ms between simulated scans")

    @property
    def files(self):
        """Files per run; 0 or less: until stopped."""
        return _get("spectrometer_getFiles")

    @files.setter
    def files(self, value):
        lib.spectrometer_setFiles(value)  # returns the count it was given

    @property
    def wavelength_limits(self):
        low, high = ctypes.c_double(), ctypes.c_double()
        _call("spectrometer_getWavelengthLimits", ctypes.byref(low), ctypes.byref(high))
        return low.value, high.value

    @wavelength_limits.setter
    def wavelength_limits(self, limits):
        _call("spectrometer_setWavelengthLimits", *limits)

    scan_length = property(lambda self: _get("spectrometer_getScanLength"), doc="interferogram points")

    def set_title(self, part1, part2="", part3=""):
        """Title of the chromatogram files."""
        _call("spectrometer_setTitle", _text(part1), _text(part2), _text(part3))

    def set_gram_schmidt_segment(self, offset, length, num_to_coadd=5):
        """Raises ZvkError REFUSED during a background run."""
        if lib.spectrometer_setGrammSchmidtOffsetAndLength(offset, length, 2, num_to_coadd) == REFUSED:
            raise ZvkError(REFUSED, "spectrometer_setGrammSchmidtOffsetAndLength")

    def add_audit_text(self, text):
        _call("spectrometer_addTextToAuditTrail", _text(text))

    # Runs and results
    def start_coadd(self):
        _call("spectrometer_startCoadd")

    def start_collection(self):
        _call("spectrometer_startCollection")

    def collect_basis_set(self):
        _call("spectrometer_collectBasisSet")

    def stop(self):
        _call("spectrometer_stop")

    @property
    def scan_progress(self):
        """Scans coadded in the current file (a recorded error shows in `last_error`)."""
        value = ctypes.c_int()
        lib.spectrometer_getScanProgress(ctypes.byref(value))  # returns the last error
        return value.value

    @property
    def file_progress(self):
        """Files completed in the run."""
        value = ctypes.c_int()
        lib.spectrometer_getFileProgress(ctypes.byref(value))
        return value.value

    gram_schmidt_value = property(lambda self: _get("spectrometer_getGrammSchmidtValue", ctypes.c_double))
    voltage = property(lambda self: _get("spectrometer_getVoltage", ctypes.c_double))

    def interferogram(self):
        """(values, timestamp ms) of the latest completed file, or None while there is none."""
        points = self.scan_length
        if points <= 0:
            return None
        data, stamp, count = np.zeros(points), ctypes.c_double(), ctypes.c_int(points)
        code = lib.spectrometer_getIFG(_double_p(data), ctypes.byref(count), ctypes.byref(stamp))
        if code in (NO_DATA, DATA_MISMATCH):
            return None
        check(code, "spectrometer_getIFG")
        return data, stamp.value

    def absorbance(self):
        """(absorbance, wavenumbers, timestamp ms, Gram-Schmidt value) of the latest completed file,
        or None while there is none (also in runs that make no spectra)."""
        first, last, count = ctypes.c_double(), ctypes.c_double(), ctypes.c_int()
        stamp, gs = ctypes.c_double(), ctypes.c_double()
        outputs = [ctypes.byref(v) for v in (first, last, count, stamp, gs)]
        if lib.spectrometer_getABS(None, *outputs) != 0 or count.value <= 0:
            return None
        data = np.zeros(count.value)
        code = lib.spectrometer_getABS(_double_p(data), *outputs)
        if code in (NO_DATA, DATA_MISMATCH):
            return None
        check(code, "spectrometer_getABS")
        return data, np.linspace(first.value, last.value, count.value), stamp.value, gs.value

    # Runs as iterators
    def collection(self, files=None, scans=None, timeout=60.0):
        """A GC-IR collection run: iterate it (`for`, or `async for`) for a CompletedFile as each
        file completes. The run starts with the iteration; leaving the loop early, or closing
        the run, stops it. A run that fails raises ZvkError; no file for `timeout` seconds
        stops it and raises TimeoutError.
        """
        return Run(self, self.start_collection, True, files, scans, timeout)

    def background(self, files=None, scans=None, timeout=60.0):
        """A background (basis-set) run, iterated like `collection`; its files carry no spectrum."""
        return Run(self, self.collect_basis_set, False, files, scans, timeout)

    def _fetch(self, spectra):
        # The driver keeps only the latest file: fetch until the file count stayed
        # the same across the fetch, so the index belongs to what was fetched.
        for _ in range(3):
            before = self.file_progress
            ifg = self.interferogram()
            spectrum = self.absorbance() if spectra else None
            after = self.file_progress
            if before == after:
                break
        if ifg is None:
            return None
        completed = CompletedFile(index=after - 1, timestamp=ifg[1], interferogram=ifg[0], voltage=self.voltage)
        if spectrum is not None:
            completed.absorbance, completed.wavenumbers, completed.timestamp, completed.gram_schmidt = spectrum
        return completed

    # Status lines, diagnostics and pass-through commands
    def send_ready(self):
        _call("spectrometer_sendReady")

    def send_not_ready(self):
        _call("spectrometer_sendNotReady")

    def set_output_bits(self, bits, mask):
        _call("spectrometer_setOutputBits", bits, mask)

    def read_status_bits(self):
        values = [ctypes.c_int() for _ in range(3)]
        _call("spectrometer_readStatusBits", *map(ctypes.byref, values))
        return tuple(v.value for v in values)

    @property
    def injection_status(self):
        return _get("spectrometer_getInjectionStatus")

    @property
    def prep_status(self):
        return _get("spectrometer_getPrepStatus")

    def execute(self, command):
        _call("spectrometer_execute", _text(command))

    def diagnostics(self):
        """(laser, ir, servo)."""
        values = [ctypes.c_int() for _ in range(3)]
        _call("spectrometer_diagnostics", *map(ctypes.byref, values))
        return tuple(v.value for v in values)

    def temperature_command(self, command):
        _call("temperature_sendCommand", _text(command))

    def temperature_response(self, length=256):
        text = ctypes.create_string_buffer(length)
        _call("temperature_readResponse", text, length)
        return text.value.decode(errors="replace")

    def temperature_all_responses(self, length=4096):
        text, count = ctypes.create_string_buffer(length), ctypes.c_int()
        _call("temperature_readAllResponse", text, length, ctypes.byref(count))
        return text.raw[:max(0, min(count.value, length))].split(b"\0", 1)[0].decode(errors="replace")


class Run:
    """A run of the spectrometer as a sync or async iterator of CompletedFile."""

    _WAITED = ("coadd", "files", "error")

    def __init__(self, spectrometer, start, spectra, files, scans, timeout):
        self._s, self._start, self._spectra = spectrometer, start, spectra
        self._files, self._scans, self._timeout = files, scans, timeout
        self._started = self._ended = False
        self._pending = []
        self._last_stamp = None
        self._error = None

    def _begin(self):
        s = self._s
        if not s.is_open:
            raise ZvkError(20, "run on a closed spectrometer")
        if self._files is not None:
            s.files = self._files
        if self._scans is not None:
            s.scans = self._scans
        for name in self._WAITED:  # what an earlier run left
            s._events.take(name)
        self._started = True
        try:
            self._start()
        except ZvkError:
            self._ended = True
            raise

    def _handle(self, fired):
        if not fired:
            self.close()
            raise TimeoutError(f"no file completed within {self._timeout} s; the run is stopped")
        if "coadd" in fired:
            completed = self._s._fetch(self._spectra)
            if completed is not None and completed.timestamp != self._last_stamp:
                self._last_stamp = completed.timestamp
                self._pending.append(completed)
        if "error" in fired:  # raised once the files fetched before it are handed out
            self._ended = True
            self._error = ZvkError(self._s.last_error, "run")
        elif "files" in fired:
            self._ended = True

    def _next_ready(self):
        """The next file, or None when a wait is needed; raises at the end."""
        if not self._started:
            self._begin()
        if self._pending:
            return self._pending.pop(0)
        if self._ended:
            error, self._error = self._error, None
            if error is not None:
                raise error
            raise StopIteration
        return None

    def __iter__(self):
        return self

    def __next__(self):
        while (completed := self._next_ready()) is None:
            self._handle(self._s._events.wait(self._WAITED, self._timeout))
        return completed

    def __aiter__(self):
        return self

    async def __anext__(self):
        try:
            while (completed := self._next_ready()) is None:
                self._handle(await self._s._events.wait_async(self._WAITED, self._timeout))
        except StopIteration:
            raise StopAsyncIteration from None
        return completed

    def close(self):
        """Stops the run if it is still going."""
        if self._started and not self._ended:
            self._ended = True
            try:
                self._s.stop()
            except ZvkError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()
