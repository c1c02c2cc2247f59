"""Python interface of the zvkInstrument GC-IR spectrometer driver.

    from zvkinstrument import Spectrometer
    with Spectrometer.open(simulator=True) as s:
        for f in s.collection(files=10):
            print(f.index, f.gram_schmidt)
"""
from .errors import ZvkError, error_name
from .spc import SpcFile, SpcFormatError, Subfile, read_spc
from .spectrometer import (STATUS_ACQUIRING, STATUS_CLOSED, STATUS_ERROR, STATUS_READY, CompletedFile, Run,
                           Spectrometer, wavelength_calibration)
from .convert import to_csv, to_jcamp

__all__ = ["Spectrometer", "Run", "CompletedFile", "ZvkError", "error_name", "wavelength_calibration",
           "read_spc", "SpcFile", "Subfile", "SpcFormatError", "to_jcamp", "to_csv",
           "STATUS_CLOSED", "STATUS_READY", "STATUS_ACQUIRING", "STATUS_ERROR"]
