"""The spectrometer as a Python object: settings as properties, runs as iterators."""
import ctypes
import enum
import math
import operator
import os
import threading
from typing import Any, Callable, Dict, Optional, Set, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._events import HostEvents
from ._lib import Export, exports
from ._run import CompletedFile, FloatArray, Run
from .errors import REFUSED, check, error

SIMULATOR, USB = 1, 0
NO_DATA, DATA_MISMATCH = 18, 14
INT_MAX = 2 ** 31 - 1
PathArg = Union[str, "os.PathLike[str]"]

# What this process last set of the settings that have no getter (one driver state per process).
_last_set: Dict[str, Any] = {}
_open_lock = threading.Lock()


class Status(enum.IntEnum):
    """The driver's status (`Spectrometer.status`)."""

    #: No instrument is open.
    CLOSED = 1
    #: Open, no run going.
    READY = 4
    #: A run is going.
    ACQUIRING = 8
    #: An error was recorded (`Spectrometer.last_error`); a run may still be going.
    ERROR = 32


def _function(name: str) -> Export:
    return exports()[name]


def _call(name: str, *args: Any) -> int:
    return check(exports()[name](*args), name)


def _get(name: str, ctype: Any = ctypes.c_int) -> Any:
    value = ctype()
    _call(name, ctypes.byref(value))
    return value.value


def _int(value: Any, name: str, low: int = -INT_MAX - 1, high: int = INT_MAX) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = operator.index(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def _real(value: Any, name: str, low: float = -math.inf, high: float = math.inf) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    number = float(value)
    if not (math.isfinite(number) and low <= number <= high):
        raise ValueError(f"{name} must be a finite number from {low} to {high}, not {number}")
    return number


def _choice(values: Tuple[int, ...]) -> Callable[[Any, str], int]:
    def convert(value: Any, name: str) -> int:
        number = _int(value, name)
        if number not in values:
            raise ValueError(f"{name} must be one of {', '.join(map(str, values))}, not {number}")
        return number
    return convert


def _setting(name: str, convert: Callable[[Any, str], Any], doc: str, ctype: Any = ctypes.c_int) -> Any:
    """A setting with an exported getter and setter; the value is checked before the driver sees it."""
    label = doc.split(":", 1)[0]

    def set_(self: "Spectrometer", value: Any) -> None:
        _call("spectrometer_set" + name, convert(value, label))

    return property(lambda self: _get("spectrometer_get" + name, ctype), set_, doc=doc)


def _written(name: str, convert: Callable[[Any, str], Any], doc: str) -> Any:
    """A setting the driver only takes: reading it gives what this process last set, None before."""
    label = doc.split(":", 1)[0]

    def set_(self: "Spectrometer", value: Any) -> None:
        converted = convert(value, label)
        _call("spectrometer_set" + name, converted)
        _last_set[name] = converted

    return property(lambda self: _last_set.get(name), set_, doc=doc + (
        " The driver has no getter: reading gives the value last set in this process, None before."))


def _path(value: Any, name: str) -> str:
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be a path, not {type(value).__name__}")
    path = os.fspath(value)
    if not isinstance(path, str):
        raise TypeError(f"{name} must be a text path, not bytes")
    return path


def _folder(value: Any, name: str) -> str:
    path = _path(value, name)
    return path.rstrip("/\\") or path


def _text(value: Any, name: str) -> bytes:
    if isinstance(value, str):
        return value.encode()
    if isinstance(value, bytes):
        return value
    raise TypeError(f"{name} must be str or bytes, not {type(value).__name__}")


def _array(values: Any, name: str) -> FloatArray:
    array = np.ascontiguousarray(values, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional")
    return array


def _double_p(array: FloatArray) -> Any:
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def wavelength_calibration(reference: "npt.ArrayLike", sample: "npt.ArrayLike", band_wavenumber: float) -> float:
    """The reference laser's wavelength measured from a known band.

    Changes no setting (pass the result to `Spectrometer.laser_wavelength`) and needs
    no open instrument.

    Parameters
    ----------
    reference : array_like
        The reference interferogram.
    sample : array_like
        The sample interferogram, as many points as `reference`.
    band_wavenumber : float
        The true position (cm-1) of one of the sample's bands.

    Returns
    -------
    float
        The laser's wavelength, um.

    Raises
    ------
    ValueError
        The arrays are not one-dimensional or differ in length.
    ZvkError
        The driver's code when the calibration fails (`InvalidValueError` for more
        than 32768 points).
    """
    reference_array, sample_array = _array(reference, "reference"), _array(sample, "sample")
    if reference_array.size != sample_array.size:
        raise ValueError("reference and sample must have the same number of points")
    band = _real(band_wavenumber, "band_wavenumber")
    result = ctypes.c_double()
    _call("spectrometer_wavelengthCalibration", _double_p(reference_array), _double_p(sample_array),
          reference_array.size, band, ctypes.byref(result))
    return result.value


def dll_version() -> str:
    """The driver library's version, such as ``"9.3.14"``; needs no open instrument.

    Returns
    -------
    str
        Major, minor and patch of `dll_version_number`.
    """
    number = dll_version_number()
    return f"{number // 10000}.{number // 100 % 100}.{number % 100}"


def dll_version_number() -> int:
    """The driver library's version as the driver reports it, such as 90314 for 9.3.14.

    Returns
    -------
    int
        The version number.
    """
    return int(_get("spectrometer_getDLLVersion"))


class Spectrometer:
    """The driver's one instrument; open it with `Spectrometer.open`, best in a ``with`` block.

    The driver keeps one state per process, so one object at a time is open; its
    settings persist across close and open. Unless a member says otherwise, a
    driver call that fails raises the `ZvkError` subclass of its code, and a
    setting given a value of the wrong type raises `TypeError`, one out of range
    `ValueError`, before the driver is called.
    """

    _current: Optional["Spectrometer"] = None  # the open one

    def __init__(self) -> None:
        self._events: Optional[HostEvents] = None
        self._stop_requested = False

    @classmethod
    def open(cls, simulator: bool = False) -> "Spectrometer":
        """Opens the simulator or the USB instrument.

        Parameters
        ----------
        simulator : bool, optional
            Open the simulator, which plays back `simulator_data_file`, instead of the instrument.

        Returns
        -------
        Spectrometer
            The open spectrometer.

        Raises
        ------
        RuntimeError
            Another `Spectrometer` of this process is open.
        OSError
            The library was not found, or no event could be made.
        ZvkError
            The driver could not open it (`InstrumentError` when the instrument is not found).

        Notes
        -----
        An open that fails leaves nothing behind: it may be tried again.
        """
        functions = exports()
        with _open_lock:
            if Spectrometer._current is not None:
                # Opening again would close the driver under the first object's feet.
                raise RuntimeError("the spectrometer is already open in this process; close it first")
            events = HostEvents()
            s = cls()
            try:
                s._register(events.handles)
                _call("spectrometer_open", SIMULATOR if simulator else USB)
            except BaseException:
                functions["spectrometer_close"]()
                s._register({})
                events.close()
                raise
            s._events = events
            Spectrometer._current = s
        return s

    @staticmethod
    def _register(handles: Dict[str, Any]) -> None:
        functions = exports()
        functions["spectrometer_setScanCompleteEventHandle"](None)
        functions["spectrometer_setCoaddCompleteEventHandle"](handles.get("coadd"))
        functions["spectrometer_setFilesCompleteEventHandle"](handles.get("files"))
        functions["spectrometer_setErrorEventHandle"](handles.get("error"))

    def close(self) -> None:
        """Stops a run, closes the instrument and releases the events; closing twice does nothing."""
        with _open_lock:
            if self._events is None:
                return
            _function("spectrometer_close")()  # always returns 1
            self._register({})
            self._events.close()
            self._events = None
            Spectrometer._current = None

    def __enter__(self) -> "Spectrometer":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    @property
    def is_open(self) -> bool:
        """True from `open` to `close`."""
        return self._events is not None

    # Events of the runs
    def _take_events(self, names: Tuple[str, ...]) -> None:
        if self._events is not None:
            for name in names:
                self._events.take(name)

    def _wait_events(self, names: Tuple[str, ...], timeout: Optional[float]) -> Set[str]:
        if self._events is None:
            return set(names)  # closed: let the run see its end
        return self._events.wait(names, timeout)

    async def _wait_events_async(self, names: Tuple[str, ...], timeout: Optional[float]) -> Set[str]:
        if self._events is None:
            return set(names)
        return await self._events.wait_async(names, timeout)

    # State and versions
    @property
    def status(self) -> Status:
        """The driver's `Status`."""
        return Status(_get("spectrometer_getStatus"))

    @property
    def last_error(self) -> int:
        """The last error code the driver recorded, 0 for none (`error_name` names it)."""
        return int(_get("spectrometer_getLastError"))

    @property
    def dll_version(self) -> str:
        """The library's version, such as ``"9.3.14"`` (`dll_version_number`: 90314)."""
        return dll_version()

    @property
    def dll_version_number(self) -> int:
        """The library's version number, such as 90314."""
        return dll_version_number()

    @property
    def firmware_version(self) -> int:
        """The instrument firmware's version number."""
        return int(_get("spectrometer_getFirmwareVersion"))

    def initialize(self) -> None:
        """Clears the last error (the status then reads `Status.ERROR` with `last_error` 0)."""
        _call("spectrometer_initialize")

    # Settings
    scans = _setting("Scans", lambda v, n: _int(v, n, 1), "scans: scans coadded per file, 1 or more")
    gain = _setting("Gain", lambda v, n: _int(v, n, 0), "gain: the detector amplifier's gain code, sent at once")
    apodization = _setting("Apodization", lambda v, n: _int(v, n, 0, 7),
                           "apodization: window code, 0 (Happ-Genzel) to 7 (Norton-Beer strong)")
    phase_correction = _setting("PhaseCorrection", lambda v, n: _int(v, n, 0, 2),
                                "phase correction: 0 Mertz, 1 magnitude, 2 real part")
    zero_fill = _setting("ZeroFill", _choice((0, 1, 2, 4, 8, 16)), "zero fill: factor 0 or 1 (none), 2, 4, 8 or 16")
    laser_wavelength = _setting("LaserWavelength", lambda v, n: _real(v, n, 0.2, 2.0),
                                "laser wavelength: the reference laser's, um (0.2 to 2)", ctypes.c_double)
    source_power = _setting("SourcePower", _real, "source power: stored and reported only", ctypes.c_double)
    resolution = _written("Resolution", _choice((4, 8, 16)), "resolution: 4, 8 or 16 cm-1, sent at once.")
    storage_folder = _written("StorageFolder", _folder,
                              "storage folder: an existing folder for the log and every output file.")
    simulator_data_file = _written("SimulatorDataFile", _path,
                                   "simulator data file: the SPC file of interferograms the simulator plays.")
    simulator_sample_time = _written("SimulatorSampleTime", lambda v, n: _int(v, n, 0),
                                     "simulator sample time: ms between simulated scans, 0 or more.")

    @property
    def files(self) -> int:
        """Files per run; 0: until stopped."""
        return int(_get("spectrometer_getFiles"))

    @files.setter
    def files(self, value: int) -> None:
        _function("spectrometer_setFiles")(_int(value, "files", 0))  # returns the count it was given

    @property
    def wavelength_limits(self) -> Tuple[float, float]:
        """(low, high) wavenumbers (cm-1) of the spectra, 0 <= low < high."""
        low, high = ctypes.c_double(), ctypes.c_double()
        _call("spectrometer_getWavelengthLimits", ctypes.byref(low), ctypes.byref(high))
        return low.value, high.value

    @wavelength_limits.setter
    def wavelength_limits(self, limits: Tuple[float, float]) -> None:
        low, high = limits
        low, high = _real(low, "low limit", 0.0), _real(high, "high limit", 0.0)
        if low >= high:
            raise ValueError(f"the low limit {low} must be below the high limit {high}")
        _call("spectrometer_setWavelengthLimits", low, high)

    @property
    def scan_length(self) -> Optional[int]:
        """Points of an interferogram, None until a run after open or a resolution change fetched a scan."""
        value = int(_get("spectrometer_getScanLength"))
        return value if value > 0 else None

    def set_title(self, part1: Union[str, bytes], part2: Union[str, bytes] = "", part3: Union[str, bytes] = "") -> None:
        """Sets the title of the chromatogram files of the next collection run.

        The driver has no getter for it.

        Parameters
        ----------
        part1, part2, part3 : str or bytes
            The title's lines; 123 characters in all at most.

        Raises
        ------
        InvalidValueError
            The title is too long.
        """
        _call("spectrometer_setTitle", _text(part1, "part1"), _text(part2, "part2"), _text(part3, "part3"))

    def set_gram_schmidt_segment(self, offset: int, length: int, num_to_coadd: int = 5) -> None:
        """Sets the interferogram segment the Gram-Schmidt chromatogram uses.

        Parameters
        ----------
        offset : int
            Points from the interferogram's largest value to the segment's start.
        length : int
            Points in the segment, 1 or more.
        num_to_coadd : int, optional
            Files averaged for each chromatogram value, 1 or more.

        Raises
        ------
        BusyError
            Refused during a background run.
        """
        args = (_int(offset, "offset", 0), _int(length, "length", 1), 2, _int(num_to_coadd, "num_to_coadd", 1))
        code = _function("spectrometer_setGrammSchmidtOffsetAndLength")(*args)
        if code == REFUSED:
            raise error(REFUSED, "spectrometer_setGrammSchmidtOffsetAndLength")

    def add_audit_text(self, text: Union[str, bytes]) -> None:
        """Appends a line to the audit trail that the run's files carry.

        Parameters
        ----------
        text : str or bytes
            The text.
        """
        _call("spectrometer_addTextToAuditTrail", _text(text, "text"))

    # Runs and results
    def start_coadd(self) -> None:
        """Starts a plain coadd run (no files); `interferogram` fetches its latest file."""
        _call("spectrometer_startCoadd")

    def start_collection(self) -> None:
        """Starts a collection run without iterating it (see `collection`)."""
        _call("spectrometer_startCollection")

    def collect_basis_set(self) -> None:
        """Starts a background run without iterating it (see `background`)."""
        _call("spectrometer_collectBasisSet")

    def stop(self) -> None:
        """Stops the run; returns once it has ended (at most about 5 s).

        A run being iterated ends normally, after the files completed before the stop.

        Raises
        ------
        StateError
            No run was ever started since open (code 2).
        """
        self._stop_requested = True
        _call("spectrometer_stop")

    @property
    def scan_progress(self) -> int:
        """Scans coadded in the current file (a recorded error shows in `last_error`)."""
        value = ctypes.c_int()
        _function("spectrometer_getScanProgress")(ctypes.byref(value))  # returns the last error
        return value.value

    @property
    def file_progress(self) -> int:
        """Files completed in the run."""
        value = ctypes.c_int()
        _function("spectrometer_getFileProgress")(ctypes.byref(value))
        return value.value

    @property
    def gram_schmidt_value(self) -> float:
        """Gram-Schmidt value of the latest file of a collection run."""
        return float(_get("spectrometer_getGrammSchmidtValue", ctypes.c_double))

    @property
    def voltage(self) -> float:
        """Peak-to-peak amplitude (V) of the latest file's interferogram."""
        return float(_get("spectrometer_getVoltage", ctypes.c_double))

    def interferogram(self) -> Optional[Tuple[FloatArray, float]]:
        """The latest completed file's interferogram.

        Returns
        -------
        tuple of (numpy.ndarray, float) or None
            The values and the time stamp (local time, ms since 1601), or None while
            there is none.
        """
        points = self.scan_length
        if points is None:
            return None
        data, stamp, count = np.empty(points), ctypes.c_double(), ctypes.c_int(points)
        code = _function("spectrometer_getIFG")(_double_p(data), ctypes.byref(count), ctypes.byref(stamp))
        if code in (NO_DATA, DATA_MISMATCH):
            return None
        check(code, "spectrometer_getIFG")
        return data, stamp.value

    def absorbance(self) -> Optional[Tuple[FloatArray, FloatArray, float, float]]:
        """The latest completed file's absorbance spectrum.

        Returns
        -------
        tuple of (numpy.ndarray, numpy.ndarray, float, float) or None
            Absorbance, wavenumbers (cm-1), time stamp (local time, ms since 1601) and
            Gram-Schmidt value; None while there is none (also in runs that make no spectra).
        """
        get_abs = _function("spectrometer_getABS")
        first, last, count = ctypes.c_double(), ctypes.c_double(), ctypes.c_int()
        stamp, gs = ctypes.c_double(), ctypes.c_double()
        outputs = [ctypes.byref(first), ctypes.byref(last), ctypes.byref(count), ctypes.byref(stamp),
                   ctypes.byref(gs)]
        if get_abs(None, *outputs) != 0 or count.value <= 0:
            return None
        data = np.empty(count.value)
        code = get_abs(_double_p(data), *outputs)
        if code in (NO_DATA, DATA_MISMATCH):
            return None
        check(code, "spectrometer_getABS")
        return data, np.linspace(first.value, last.value, count.value), stamp.value, gs.value

    # Runs as iterators
    def collection(self, files: Optional[int] = None, scans: Optional[int] = None,
                   timeout: float = 60.0) -> Run:
        """A GC-IR collection run, to iterate (``for`` or ``async for``).

        Each file yields a `CompletedFile` with interferogram, absorbance, wavenumbers,
        Gram-Schmidt value and time stamp; the run writes "irdata_ifg.spc",
        "irdata.spc", "irdata.cgm" and "raw.cgm" into `storage_folder`, which it
        reads back files the loop has not reached yet.

        Parameters
        ----------
        files : int, optional
            Sets `files` first (0: until stopped).
        scans : int, optional
            Sets `scans` first.
        timeout : float, optional
            Seconds without a completed file after which the run is stopped.

        Returns
        -------
        Run
            The run, started by the first iteration.
        """
        return Run(self, self.start_collection, True, files, scans, timeout)

    def background(self, files: Optional[int] = None, scans: Optional[int] = None,
                   timeout: float = 60.0) -> Run:
        """A background (basis-set) run, iterated like `collection`.

        Its files carry the interferogram only; it writes "BasisSet.spc" and, at its
        end, the reference "irref.spc".

        Parameters
        ----------
        files : int, optional
            Sets `files` first; at least 2.
        scans : int, optional
            Sets `scans` first.
        timeout : float, optional
            Seconds without a completed file after which the run is stopped.

        Returns
        -------
        Run
            The run, started by the first iteration.
        """
        return Run(self, self.collect_basis_set, False, files, scans, timeout)

    # Status lines, diagnostics and pass-through commands
    def send_ready(self) -> None:
        """Sets the ready line to the chromatograph."""
        _call("spectrometer_sendReady")

    def send_not_ready(self) -> None:
        """Clears the ready line to the chromatograph."""
        _call("spectrometer_sendNotReady")

    def set_output_bits(self, bits: int, mask: int) -> None:
        """Sets the digital output lines selected by `mask` to `bits`.

        Parameters
        ----------
        bits : int
            The lines' values.
        mask : int
            The lines to set.
        """
        _call("spectrometer_setOutputBits", _int(bits, "bits"), _int(mask, "mask"))

    def read_status_bits(self) -> Tuple[int, int, int]:
        """The three status words of the instrument's digital lines, as the driver reports them."""
        values = [ctypes.c_int() for _ in range(3)]
        _call("spectrometer_readStatusBits", *map(ctypes.byref, values))
        return values[0].value, values[1].value, values[2].value

    @property
    def injection_status(self) -> int:
        """The chromatograph's injection trigger."""
        return int(_get("spectrometer_getInjectionStatus"))

    @property
    def prep_status(self) -> int:
        """The chromatograph's prep trigger."""
        return int(_get("spectrometer_getPrepStatus"))

    def execute(self, command: Union[str, bytes]) -> None:
        """Sends a firmware command.

        Parameters
        ----------
        command : str or bytes
            The command text.
        """
        _call("spectrometer_execute", _text(command, "command"))

    def diagnostics(self) -> Tuple[int, int, int]:
        """(laser, ir, servo) diagnostic values of the instrument."""
        values = [ctypes.c_int() for _ in range(3)]
        _call("spectrometer_diagnostics", *map(ctypes.byref, values))
        return values[0].value, values[1].value, values[2].value

    def temperature_command(self, command: Union[str, bytes]) -> None:
        """Sends a command to the temperature controller.

        Parameters
        ----------
        command : str or bytes
            The command text.
        """
        _call("temperature_sendCommand", _text(command, "command"))

    def temperature_response(self, length: int = 256) -> str:
        """The temperature controller's next response line.

        Parameters
        ----------
        length : int, optional
            The most bytes to read.

        Returns
        -------
        str
            The response.
        """
        length = _int(length, "length", 1)
        text = ctypes.create_string_buffer(length)
        _call("temperature_readResponse", text, length)
        return text.value.decode(errors="replace")

    def temperature_all_responses(self, length: int = 4096) -> str:
        """Everything the temperature controller has sent.

        Parameters
        ----------
        length : int, optional
            The most bytes to read.

        Returns
        -------
        str
            The responses.
        """
        length = _int(length, "length", 1)
        text, count = ctypes.create_string_buffer(length), ctypes.c_int()
        _call("temperature_readAllResponse", text, length, ctypes.byref(count))
        return text.raw[:max(0, min(count.value, length))].split(b"\0", 1)[0].decode(errors="replace")


__all__ = ["Spectrometer", "Status", "Run", "CompletedFile", "wavelength_calibration", "dll_version",
           "dll_version_number"]
