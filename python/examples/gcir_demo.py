"""GC-IR on the simulator: a background run, a collection run, then the chromatogram's
peaks and their strongest bands. Data from tools/gcir_generate:
    gcir_demo.py BACKGROUND.spc RUN.spc FOLDER [SCAN_PERIOD_MS]"""
import sys
from typing import List

import numpy as np

from zvkinstrument import CompletedFile, Spectrometer, read_spc
from zvkinstrument.live.analysis import find_peaks, strongest_bands


def main(argv: List[str]) -> None:
    background, run, folder = argv[1:4]
    period = int(argv[4]) if len(argv) > 4 else 250
    with Spectrometer.open(simulator=True) as s:
        s.storage_folder, s.simulator_sample_time, s.scans = folder, period, 4
        s.wavelength_limits = (700.0, 4000.0)  # the detector's useful range
        s.simulator_data_file = background
        for f in s.background(files=8):
            print(f"background file {f.index + 1}/8", end="\r")
        s.simulator_data_file = run
        files = len(read_spc(run).subfiles) // s.scans  # the whole GC run
        results: List[CompletedFile] = []
        for f in s.collection(files=files):  # every file, also when this loop is slow
            results.append(f)
            print(f"file {f.index + 1}/{files}", end="\r")

    minutes = (np.array([f.timestamp for f in results]) - results[0].timestamp) / 60000
    print(f"\n{len(results)} files collected")
    for top in find_peaks(np.array([f.gram_schmidt for f in results], dtype=float)):
        a, x = results[top].absorbance, results[top].wavenumbers
        assert a is not None and x is not None  # a collection run's files carry spectra
        bands = strongest_bands(a, x[0], x[-1])
        print(f"peak at {minutes[top]:.3f} min: " + ", ".join(f"{w:.0f} cm-1 ({v:.3f})" for w, v in bands))


if __name__ == "__main__":
    main(sys.argv)
