"""Runs yield every completed file once, in order, whatever the consumer does; they end,
stop and fail as Python code expects."""
import asyncio
import multiprocessing
import os
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import ROOT, SCAN_PERIOD_MS
from zvkinstrument import InstrumentError, Spectrometer, Status, ZvkError, read_spc

FILE_PERIOD = 4 * SCAN_PERIOD_MS / 1000  # the fixture's 4 scans per file


def check_against_the_run_files(files, folder):
    """The files yielded are the run's: indexes 0..n-1 and the values, times and chromatogram on disk."""
    spectra, interferograms = read_spc(folder / "irdata.spc"), read_spc(folder / "irdata_ifg.spc")
    # the chromatogram goes on from earlier collection runs after the same background
    chromatogram = read_spc(folder / "irdata.cgm").y[-len(files):]
    assert [f.index for f in files] == list(range(len(spectra.subfiles)))
    assert len(interferograms.subfiles) == len(files)
    for f, spectrum, ifg in zip(files, spectra.subfiles, interferograms.subfiles):
        np.testing.assert_array_equal(np.float32(f.absorbance), spectrum.y)
        np.testing.assert_array_equal(np.float32(f.interferogram), ifg.y)
        np.testing.assert_array_equal(f.wavenumbers, spectrum.x)
        assert np.float32(f.gram_schmidt) == chromatogram[f.index]
        assert (f.timestamp - files[0].timestamp) / 1000 == pytest.approx(spectrum.time, abs=1e-3)


def spin(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pass


@pytest.mark.parametrize("consumer", ["sleeps several file periods", "stalls in the middle", "under load"])
def test_every_file_is_yielded_once_in_order_however_slow_the_consumer(spectrometer, sim_data, tmp_path, consumer):
    spectrometer.simulator_data_file = sim_data / "gc.spc"
    load = []
    if consumer == "under load":  # busy processes on every core, the consumer busy too
        load = [multiprocessing.Process(target=spin, args=(4.0,)) for _ in range(os.cpu_count() or 2)]
        for p in load:
            p.start()
    files = []
    try:
        for f in spectrometer.collection(files=20):
            files.append(f)
            if consumer == "sleeps several file periods":
                time.sleep(3 * FILE_PERIOD)
            elif consumer == "stalls in the middle" and f.index == 3:
                time.sleep(15 * FILE_PERIOD)
            elif consumer == "under load":
                spin(FILE_PERIOD / 2)
    finally:
        for p in load:
            p.terminate()
            p.join()
    check_against_the_run_files(files, tmp_path)


def test_a_consumer_that_never_consumes_costs_no_memory(spectrometer, sim_data, tmp_path):
    # The files wait on disk: after the whole run, the next one is read back.
    spectrometer.simulator_data_file = sim_data / "gc.spc"
    with spectrometer.collection(files=12) as run:
        first = next(run)
        while spectrometer.status == Status.ACQUIRING:
            time.sleep(FILE_PERIOD)
        files = [first, *run]
    check_against_the_run_files(files, tmp_path)


def test_a_consumer_that_comes_late_gets_file_0_and_its_time_from_disk(spectrometer, sim_data, tmp_path):
    # Nothing fetched from the driver before file 5: the time stamps come from the
    # latest file and the writer's times of the others.
    spectrometer.simulator_data_file = sim_data / "gc.spc"
    with spectrometer.collection(files=15) as run:
        run._begin()
        while spectrometer.file_progress < 5:
            time.sleep(FILE_PERIOD / 4)
        files = list(run)
    check_against_the_run_files(files, tmp_path)
    stamps = [f.timestamp for f in files]
    assert stamps == sorted(stamps) and files[-1].time is not None


def test_a_background_run_read_back_gives_every_interferogram(spectrometer, tmp_path):
    files = []
    for f in spectrometer.background(files=6):
        files.append(f)
        time.sleep(2 * FILE_PERIOD)
    basis = read_spc(tmp_path / "BasisSet.spc")
    assert [f.index for f in files] == [s.index for s in basis.subfiles] == list(range(6))
    for f, sub in zip(files, basis.subfiles):
        np.testing.assert_array_equal(np.float32(f.interferogram), sub.y)
        assert f.absorbance is None and f.gram_schmidt is None


def test_cancelling_the_task_that_iterates_a_run_stops_it(spectrometer):
    async def consume():
        async for _ in spectrometer.collection(files=0):
            pass

    async def main():
        task = asyncio.create_task(consume())
        await asyncio.sleep(5 * FILE_PERIOD)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return spectrometer.status

    assert asyncio.run(main()) == Status.READY
    done = spectrometer.file_progress
    time.sleep(5 * FILE_PERIOD)
    assert spectrometer.file_progress == done


def test_run_close_from_another_thread_ends_the_loop(spectrometer):
    import threading

    run = spectrometer.collection(files=0)
    seen = []
    for f in run:
        seen.append(f.index)
        if f.index == 1:
            threading.Thread(target=run.close).start()
    assert seen[:2] == [0, 1] and spectrometer.status == Status.READY


def test_a_failed_open_leaves_nothing_behind(sim_data):
    descriptors = len(os.listdir("/proc/self/fd"))
    for _ in range(2):
        with pytest.raises(ZvkError) as raised:
            Spectrometer.open(simulator=False)  # no instrument on this machine
        assert isinstance(raised.value, InstrumentError) and isinstance(raised.value, OSError)
    # No more than before: a descriptor the driver holds from an earlier test (the
    # debug viewer's connection, say) may close meanwhile.
    assert len(os.listdir("/proc/self/fd")) <= descriptors
    with Spectrometer.open(simulator=True) as s:
        assert s.status == Status.READY


def test_an_open_without_the_library_can_be_retried():
    script = ("from zvkinstrument import Spectrometer\n"
              "for _ in range(2):\n"
              "    try:\n"
              "        Spectrometer.open(simulator=True)\n"
              "    except OSError as e:\n"
              "        print(str(e).splitlines()[0])\n")
    env = dict(os.environ, ZVK_LIBRARY="/nonexistent/libzvkInstrument.so", PYTHONPATH=str(ROOT / "python"))
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert result.stdout.splitlines() == ["zvkInstrument library not found; set ZVK_LIBRARY to its path. Tried:"] * 2
