"""The Python package's cost per file retrieved, against the same export calls made from C.

A run yields each file by reading the driver's file count, fetching the interferogram
and the absorbance spectrum, checking them against the run's files on disk and
reading the count again. This times that step on the last file of a finished
simulator run of 4096 points and, in turn in the same rounds and on the same driver,
the four export calls made from C (the library zvk_retrieval_c, loaded into this
process) and the same four calls made through ctypes alone. Each is the calling
thread's CPU time, which a loaded machine disturbs far less than the wall clock. It
prints the median of each over the rounds and the median of the rounds' ratios of the
package to C (the goal: 2 or less).

    python3 bench/python_retrieval.py [--rounds N] [--batch N] [--build FOLDER]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
POINTS = 4096


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9, help="rounds of C, the package and ctypes, one after the other")
    parser.add_argument("--batch", type=int, default=2000, help="files retrieved per round and way")
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    args = parser.parse_args()
    os.environ.setdefault("ZVK_LIBRARY", str(args.build / "libzvkInstrument.so"))
    sys.path.insert(0, str(ROOT / "python"))
    import numpy as np

    from zvkinstrument import Spectrometer

    with tempfile.TemporaryDirectory() as temp:
        folder = Path(temp)
        background, run = folder / "bg.spc", folder / "run.spc"
        subprocess.run([args.build / "tools" / "gcir_generate", "--background", background, "--run", run,
                        "--points", str(POINTS), "--background-scans", "16", "--run-scans", "16",
                        "--scan-period", "10"], check=True, stdout=subprocess.DEVNULL)
        c_times, python_times, ctypes_times = [], [], []
        with Spectrometer.open(simulator=True) as s:
            s.storage_folder, s.simulator_sample_time, s.scans = folder, 10, 4
            s.wavelength_limits = (700.0, 4000.0)
            s.simulator_data_file = background
            list(s.background(files=4))
            s.simulator_data_file = run
            step = s.collection(files=4)
            f = list(step)[-1]
            assert step._origin_exact, "file 0 was not taken from the driver"
            completed = s.file_progress
            # Loaded after the package's library, which it then shares: one driver.
            c_calls = ctypes.CDLL(str(args.build / "bench" / "libzvk_retrieval_c.so")).zvk_retrieval_ns
            c_calls.restype = ctypes.c_double
            interferogram, absorbance = np.empty(f.interferogram.size), np.empty(f.absorbance.size)
            c_arguments = (interferogram.ctypes.data_as(ctypes.c_void_p), interferogram.size,
                           absorbance.ctypes.data_as(ctypes.c_void_p), absorbance.size, args.batch)
            for _ in range(args.rounds):
                c_times.append(c_calls(*c_arguments))
                assert c_times[-1] > 0, "the export calls from C failed"
                start = time.thread_time_ns()
                for _ in range(args.batch):
                    f = step._file(completed - 1, step._progress(), False)
                python_times.append((time.thread_time_ns() - start) / args.batch)
                assert f is not None and f.gram_schmidt is not None
                ctypes_times.append(_bare_calls(completed, f.interferogram.size, f.absorbance.size, args.batch))
    ratios = [python / c for python, c in zip(python_times, c_times)]
    print(f"per file retrieved, {POINTS} points, median of {args.rounds} rounds of {args.batch}:")
    print(f"  C export calls     {statistics.median(c_times) / 1000:8.2f} us")
    print(f"  Python package     {statistics.median(python_times) / 1000:8.2f} us")
    print(f"  bare ctypes calls  {statistics.median(ctypes_times) / 1000:8.2f} us")
    print(f"  ratio              {statistics.median(ratios):8.2f}  (goal <= 2; rounds {min(ratios):.2f} to {max(ratios):.2f})")
    return 0


def _bare_calls(completed: int, points: int, spectrum_points: int, batch: int) -> float:
    """ns of thread CPU time per file of the four calls through ctypes in their cheapest form (bindings
    without argument types, pointers made once), into arrays made once."""
    import ctypes

    from zvkinstrument._lib import raw_export

    progress, get_ifg, get_abs = (raw_export(name) for name in (
        "spectrometer_getFileProgress", "spectrometer_getIFG", "spectrometer_getABS"))
    interferogram, absorbance = (ctypes.c_double * points)(), (ctypes.c_double * spectrum_points)()
    count, files = ctypes.c_int(), ctypes.c_int()
    first, last, stamp, gs = (ctypes.c_double() for _ in range(4))
    to_ifg, to_abs, to_count, to_files, to_first, to_last, to_stamp, to_gs = (
        ctypes.byref(v) for v in (interferogram, absorbance, count, files, first, last, stamp, gs))
    start = time.thread_time_ns()
    for _ in range(batch):
        progress(to_files)
        count.value = points
        get_ifg(to_ifg, to_count, to_stamp)
        count.value = spectrum_points
        get_abs(to_abs, to_first, to_last, to_count, to_stamp, to_gs)
        progress(to_files)
    assert files.value == completed
    return (time.thread_time_ns() - start) / batch


if __name__ == "__main__":
    sys.exit(main())
