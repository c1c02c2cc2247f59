import asyncio
import datetime
import time

import numpy as np
import pytest

from zvkinstrument import (FileAccessError, InvalidValueError, Spectrometer, StateError, Status, ZvkError,
                           read_spc, wavelength_calibration)

STATUS_CLOSED, STATUS_READY = Status.CLOSED, Status.READY

STOPPED = 16


def test_background_and_collection_yield_every_file_as_the_driver_stored_it(driver_run):
    folder, background, collection = driver_run
    assert [f.index for f in background] == [0, 1, 2, 3]
    assert all(f.absorbance is None and f.gram_schmidt is None for f in background)
    assert [f.index for f in collection] == list(range(30))
    for f in collection:
        assert f.interferogram.size == 1020 and f.voltage > 0
        assert f.absorbance.shape == f.wavenumbers.shape and f.absorbance.size > 100
        assert 650 < f.wavenumbers[0] < f.wavenumbers[-1] < 4050
    # The compound elutes at 0.6 s of the 1.2 s run.
    gs = [f.gram_schmidt for f in collection]
    assert 12 <= int(np.argmax(gs)) <= 18
    assert max(gs) > 20 * np.median(gs)

    spectra = read_spc(folder / "irdata.spc")
    interferograms = read_spc(folder / "irdata_ifg.spc")
    assert len(spectra.subfiles) == len(interferograms.subfiles) == 30
    for f, spectrum, ifg in zip(collection, spectra.subfiles, interferograms.subfiles):
        np.testing.assert_array_equal(spectrum.y, f.absorbance.astype(np.float32))
        np.testing.assert_array_equal(ifg.y, f.interferogram.astype(np.float32))
        assert spectrum.time == pytest.approx((f.timestamp - collection[0].timestamp) / 1000, abs=1e-3)
    chromatogram = read_spc(folder / "irdata.cgm")
    assert chromatogram.chromatogram
    np.testing.assert_array_equal(chromatogram.y, np.float32(gs))
    assert "operator: pytest" in spectra.log_text


@pytest.mark.parametrize("leave", ["break", "with"])
def test_leaving_the_loop_early_stops_the_run(spectrometer, leave):
    seen = []
    if leave == "break":
        for f in spectrometer.collection(files=0):  # until stopped
            seen.append(f.index)
            if len(seen) == 2:
                break
    else:
        with spectrometer.collection(files=0) as run:
            seen = [next(run).index, next(run).index]
    assert seen == [0, 1]
    assert spectrometer.status == STATUS_READY
    assert spectrometer.last_error == STOPPED
    done = spectrometer.file_progress
    time.sleep(0.2)  # some ten scans of the simulator, had it gone on
    assert spectrometer.file_progress == done


def test_a_stop_asked_for_ends_the_loop_after_the_files_completed_before_it(spectrometer):
    seen = []
    for f in spectrometer.collection(files=0):
        seen.append(f.index)
        if f.index == 1:
            spectrometer.stop()
    assert seen[:2] == [0, 1] and seen == list(range(len(seen)))
    assert spectrometer.last_error == STOPPED


def test_async_for_yields_the_files_and_stops_when_left_early(spectrometer):
    async def main():
        indexes = [f.index async for f in spectrometer.background(files=3)]
        async with spectrometer.collection(files=0) as run:
            async for f in run:
                if f.index == 1:
                    break
        return indexes

    assert asyncio.run(main()) == [0, 1, 2]
    assert spectrometer.status == STATUS_READY and spectrometer.last_error == STOPPED


def test_nothing_to_fetch_before_the_first_file(spectrometer):
    assert spectrometer.interferogram() is None
    assert spectrometer.absorbance() is None


@pytest.mark.parametrize("action, code, name, kind", [
    (lambda s: setattr(s, "storage_folder", "/nonexistent/folder"), 7, "PATH_NOT_ACCESSIBLE", FileAccessError),
    (lambda s: setattr(s, "simulator_data_file", "/nonexistent.spc"), 7, "PATH_NOT_ACCESSIBLE", OSError),
    (lambda s: s.stop(), 2, "NOT_RUNNING", StateError),
    (lambda s: next(s.background(files=1)), 3, "TOO_FEW_FILES", ValueError),
    (lambda s: s.set_title("x" * 124), 8, "INVALID_ARGUMENT", InvalidValueError),
    (lambda s: s.temperature_command("T?"), 19, "NOT_SUPPORTED", ZvkError),
])
def test_failures_raise_the_drivers_code(spectrometer, action, code, name, kind):
    with pytest.raises(kind) as raised:
        action(spectrometer)
    assert isinstance(raised.value, ZvkError)
    assert (raised.value.code, raised.value.name) == (code, name)


@pytest.mark.parametrize("name, value, kind", [
    ("scans", "4", TypeError), ("scans", -5, ValueError), ("scans", True, TypeError), ("files", -1, ValueError),
    ("resolution", 5, ValueError), ("zero_fill", 3, ValueError), ("apodization", 8, ValueError),
    ("laser_wavelength", float("nan"), ValueError), ("wavelength_limits", (4000.0, 700.0), ValueError),
    ("storage_folder", 7, TypeError), ("simulator_sample_time", 2.5, TypeError),
])
def test_bad_values_are_refused_before_the_driver_sees_them(spectrometer, name, value, kind):
    before = getattr(spectrometer, name)
    with pytest.raises(kind, match=name.replace("_", " ") if name != "wavelength_limits" else "limit"):
        setattr(spectrometer, name, value)
    assert getattr(spectrometer, name) == before
    assert spectrometer.last_error == 0


def test_values_in_python_terms(spectrometer):
    assert spectrometer.dll_version == "9.3.14" and spectrometer.dll_version_number == 90314
    assert spectrometer.status is Status.READY
    spectrometer.resolution = 16
    assert spectrometer.scan_length is None  # until a run fetched a scan
    f = next(iter(spectrometer.background(files=2)))
    assert spectrometer.scan_length == f.interferogram.size
    assert abs(f.time - datetime.datetime.now()) < datetime.timedelta(seconds=30)
    assert f.voltage == pytest.approx(np.ptp(f.interferogram))


def test_gram_schmidt_segment_is_refused_during_a_background_run(spectrometer):
    with spectrometer.background(files=50) as run:
        next(run)
        with pytest.raises(ZvkError) as raised:
            spectrometer.set_gram_schmidt_segment(60, 100)
        assert raised.value.name == "REFUSED"
    spectrometer.set_gram_schmidt_segment(60, 100)


def test_closed_driver_and_close_on_exception():
    with pytest.raises(RuntimeError, match="host failure"):
        with Spectrometer.open(simulator=True) as s:
            assert s.status == STATUS_READY
            with pytest.raises(RuntimeError, match="already open"):
                Spectrometer.open(simulator=True)
            raise RuntimeError("host failure")
    assert not s.is_open and s.status == STATUS_CLOSED
    for action, code in [(lambda: s.firmware_version, 20), (s.start_coadd, 10)]:
        with pytest.raises(ZvkError) as raised:
            action()
        assert raised.value.code == code


@pytest.mark.parametrize("name, value", [
    ("scans", 7), ("files", 3), ("gain", 2), ("apodization", 1), ("phase_correction", 1), ("zero_fill", 2),
    ("laser_wavelength", 0.6329), ("source_power", 1.5), ("wavelength_limits", (600.0, 3900.0)),
    ("resolution", 16), ("simulator_sample_time", 20),
])
def test_settings_read_back(spectrometer, name, value):
    before = getattr(spectrometer, name)
    setattr(spectrometer, name, value)
    try:
        assert getattr(spectrometer, name) == value
    finally:
        if before is not None:
            setattr(spectrometer, name, before)


def test_wavelength_calibration_checks_its_input():
    with pytest.raises(ValueError):
        wavelength_calibration(np.zeros(8), np.zeros(9), 1500.0)
    with pytest.raises(ZvkError) as raised:
        wavelength_calibration(np.zeros(40000), np.zeros(40000), 1500.0)  # more than 32768 points
    assert raised.value.name == "INVALID_ARGUMENT"


def test_every_export_of_the_header_has_its_prototype():
    import ctypes
    import re

    from conftest import ROOT
    from zvkinstrument._lib import PROTOTYPES

    types = {"int": ctypes.c_int, "double": ctypes.c_double, "int*": ctypes.POINTER(ctypes.c_int),
             "double*": ctypes.POINTER(ctypes.c_double), "constdouble*": ctypes.POINTER(ctypes.c_double),
             "constchar*": ctypes.c_char_p, "char*": ctypes.c_char_p, "constwchar_t*": ctypes.c_wchar_p,
             "ZvkEventHandle": ctypes.c_void_p}
    header = (ROOT / "include" / "zvkInstrument.h").read_text()
    declared = {}
    for name, params in re.findall(r"ZVK_EXPORT int ZVKAPI (\w+)\(([^)]*)\)", header):
        params = [] if params.strip() == "void" else params.split(",")
        declared[name] = [types[re.sub(r"\s+", "", re.sub(r"\w+\s*$", "", p))] for p in params]
    assert len(declared) == 59
    assert PROTOTYPES == declared


def test_error_names_are_those_the_driver_writes_in_its_log():
    import re

    from conftest import ROOT
    from zvkinstrument.errors import ERROR_NAMES, REFUSED, error_name

    header = (ROOT / "src" / "common" / "driver_codes.h").read_text()
    table = (ROOT / "src" / "common" / "driver_codes.cpp").read_text()
    values = {name: int(value) for name, value in re.findall(r"(\w+) = (-?\d+),", header)}
    logged = {int(code) if re.fullmatch(r"-?\d+", code) else values[code]: name
              for code, name in re.findall(r'\{(-?\w+), "(\w+)", Recording::', table)}
    assert logged == {**ERROR_NAMES, REFUSED: "REFUSED"}
    assert all(error_name(code) == name for code, name in logged.items())
