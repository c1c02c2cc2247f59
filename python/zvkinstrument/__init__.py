"""Python interface of the zvkInstrument GC-IR spectrometer driver.

Examples
--------
>>> from zvkinstrument import Spectrometer
>>> with Spectrometer.open(simulator=True) as s:       # doctest: +SKIP
...     for f in s.collection(files=10):
...         print(f.index, f.gram_schmidt)
"""
from ._run import CompletedFile, Run
from .convert import to_csv, to_jcamp
from .errors import (BusyError, FileAccessError, InstrumentError, InvalidValueError, StateError, ZvkError,
                     error_name)
from .spc import SpcFile, SpcFormatError, Subfile, read_spc, timestamp_date
from .spectrometer import Spectrometer, Status, dll_version, dll_version_number, wavelength_calibration

__version__ = "9.3.14"

__all__ = ["Spectrometer", "Status", "Run", "CompletedFile", "ZvkError", "InvalidValueError", "FileAccessError",
           "InstrumentError", "StateError", "BusyError", "error_name", "wavelength_calibration", "dll_version",
           "dll_version_number", "read_spc", "timestamp_date", "SpcFile", "Subfile", "SpcFormatError",
           "to_jcamp", "to_csv", "__version__"]
