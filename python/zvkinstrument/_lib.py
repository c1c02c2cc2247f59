"""ctypes prototypes of every export of zvkInstrument.h and the search for the library.

The library is the one named by the environment variable ZVK_LIBRARY, else the one
in a build tree ("build/" in the current folder or above it, or above this
package), else the system's.
"""
import ctypes
import ctypes.util
import os
import sys
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional

WINDOWS = sys.platform == "win32"
# 32-bit Windows: stdcall, exported under the decorated names; 64-bit: plain names.
DECORATED = WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4
LIBRARY_FILE = "zvkInstrument.dll" if WINDOWS else "libzvkInstrument.so"
BUILD_FOLDERS = ("build-win32",) if DECORATED else () if WINDOWS else ("build",)

c_int_p = ctypes.POINTER(ctypes.c_int)
c_double_p = ctypes.POINTER(ctypes.c_double)
c_int, c_double, c_char_p, c_wchar_p, c_void_p = (ctypes.c_int, ctypes.c_double, ctypes.c_char_p,
                                                  ctypes.c_wchar_p, ctypes.c_void_p)

# name: argument types; every export returns int.
PROTOTYPES: Dict[str, List[Any]] = {
    "spectrometer_open": [c_int],
    "spectrometer_close": [],
    "spectrometer_initialize": [],
    "spectrometer_getStatus": [c_int_p],
    "spectrometer_getLastError": [c_int_p],
    "spectrometer_getDLLVersion": [c_int_p],
    "spectrometer_getFirmwareVersion": [c_int_p],
    "spectrometer_setScans": [c_int],
    "spectrometer_getScans": [c_int_p],
    "spectrometer_setFiles": [c_int],
    "spectrometer_getFiles": [c_int_p],
    "spectrometer_setGain": [c_int],
    "spectrometer_getGain": [c_int_p],
    "spectrometer_setResolution": [c_int],
    "spectrometer_getScanLength": [c_int_p],
    "spectrometer_setWavelengthLimits": [c_double, c_double],
    "spectrometer_getWavelengthLimits": [c_double_p, c_double_p],
    "spectrometer_setApodization": [c_int],
    "spectrometer_getApodization": [c_int_p],
    "spectrometer_setPhaseCorrection": [c_int],
    "spectrometer_getPhaseCorrection": [c_int_p],
    "spectrometer_setZeroFill": [c_int],
    "spectrometer_getZeroFill": [c_int_p],
    "spectrometer_setLaserWavelength": [c_double],
    "spectrometer_getLaserWavelength": [c_double_p],
    "spectrometer_setSourcePower": [c_double],
    "spectrometer_getSourcePower": [c_double_p],
    "spectrometer_setStorageFolder": [c_wchar_p],
    "spectrometer_setSimulatorDataFile": [c_wchar_p],
    "spectrometer_setSimulatorSampleTime": [c_int],
    "spectrometer_setTitle": [c_char_p, c_char_p, c_char_p],
    "spectrometer_setScanCompleteEventHandle": [c_void_p],
    "spectrometer_setCoaddCompleteEventHandle": [c_void_p],
    "spectrometer_setFilesCompleteEventHandle": [c_void_p],
    "spectrometer_setErrorEventHandle": [c_void_p],
    "spectrometer_setGrammSchmidtOffsetAndLength": [c_int, c_int, c_int, c_int],
    "spectrometer_startCoadd": [],
    "spectrometer_startCollection": [],
    "spectrometer_collectBasisSet": [],
    "spectrometer_stop": [],
    "spectrometer_getScanProgress": [c_int_p],
    "spectrometer_getFileProgress": [c_int_p],
    "spectrometer_getIFG": [c_double_p, c_int_p, c_double_p],
    "spectrometer_getABS": [c_double_p, c_double_p, c_double_p, c_int_p, c_double_p, c_double_p],
    "spectrometer_getGrammSchmidtValue": [c_double_p],
    "spectrometer_getVoltage": [c_double_p],
    "spectrometer_sendReady": [],
    "spectrometer_sendNotReady": [],
    "spectrometer_setOutputBits": [c_int, c_int],
    "spectrometer_readStatusBits": [c_int_p, c_int_p, c_int_p],
    "spectrometer_getInjectionStatus": [c_int_p],
    "spectrometer_getPrepStatus": [c_int_p],
    "spectrometer_execute": [c_char_p],
    "spectrometer_diagnostics": [c_int_p, c_int_p, c_int_p],
    "temperature_sendCommand": [c_char_p],
    "temperature_readResponse": [c_char_p, c_int],
    "temperature_readAllResponse": [c_char_p, c_int, c_int_p],
    "spectrometer_addTextToAuditTrail": [c_char_p],
    "spectrometer_wavelengthCalibration": [c_double_p, c_double_p, c_int, c_double, c_double_p],
}


Export = Callable[..., int]


def _candidates() -> Iterator[Path]:
    named = os.environ.get("ZVK_LIBRARY")
    if named:
        yield Path(named)
        return
    for start in (Path.cwd(), Path(__file__).resolve().parent):
        for folder in (start, *start.parents):
            for build in BUILD_FOLDERS:
                path = folder / build / LIBRARY_FILE
                if path.is_file():
                    yield path
    system = ctypes.util.find_library("zvkInstrument")
    yield Path(system or LIBRARY_FILE)


def _load() -> ctypes.CDLL:
    tried = []
    for path in _candidates():
        try:
            # A path without a folder is left to the system's search.
            name = str(path) if path.parent != Path(".") else path.name
            return (ctypes.WinDLL if WINDOWS else ctypes.CDLL)(name)  # type: ignore[attr-defined,no-any-return]
        except OSError as e:
            tried.append(f"{path}: {e}")
    raise OSError("zvkInstrument library not found; set ZVK_LIBRARY to its path. Tried:\n  " + "\n  ".join(tried))


def _bind(library: ctypes.CDLL) -> Dict[str, Export]:
    functions: Dict[str, Export] = {}
    for name, argtypes in PROTOTYPES.items():
        symbol = name
        if DECORATED:
            size = sum(8 if t is c_double else 4 for t in argtypes)
            symbol = f"_{name}@{size}"
        function = getattr(library, symbol)
        function.argtypes = argtypes
        function.restype = c_int
        functions[name] = function
    return functions


_functions: Optional[Dict[str, Export]] = None
_library: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def exports() -> Dict[str, Export]:
    """The bound exports by name, the library loaded on the first call.

    Raises
    ------
    OSError
        The library was not found or lacks an export; nothing is kept, so a later call tries again.
    """
    global _functions, _library, _path
    if _functions is None:
        library = _load()
        _functions = _bind(library)
        _library, _path = library, library._name
    return _functions


def raw_export(name: str) -> Export:
    """A binding of its own of an export, without argument types, for the calls on every file's path.

    Called with ctypes pointers made once (`ctypes.byref`), which ctypes passes as they
    are: no argument is converted or checked on the call, the cheapest call ctypes makes.
    """
    exports()
    assert _library is not None
    argtypes = PROTOTYPES[name]
    symbol = f"_{name}@{sum(8 if t is c_double else 4 for t in argtypes)}" if DECORATED else name
    function = _library[symbol]  # a new function object, apart from the one exports() holds
    function.restype = c_int
    return function


def library_path() -> Optional[str]:
    """The path of the loaded library, None before it is loaded."""
    return _path
