"""GC-IR on the simulator: a background run, a collection run, then the chromatogram's
peaks and their strongest bands. Data from tools/gcir_generate:
    gcir_demo.py BACKGROUND.spc RUN.spc FOLDER [SCAN_PERIOD_MS]"""
import sys
from typing import List

import numpy as np

from zvkinstrument import CompletedFile, Spectrometer, read_spc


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

    gs = np.array([f.gram_schmidt for f in results], dtype=float)
    minutes = (np.array([f.timestamp for f in results]) - results[0].timestamp) / 60000
    base, noise = np.median(gs), 1.4826 * np.median(np.abs(gs - np.median(gs)))
    above = gs > base + max(8 * noise, 0.05 * (gs.max() - base))
    print(f"\n{len(results)} files collected")
    for start in np.flatnonzero(above & ~np.r_[False, above[:-1]]):  # each run of points above the threshold
        end = start + np.argmin(above[start:]) if not above[start:].all() else len(gs)
        top = start + int(np.argmax(gs[start:end]))
        a, x = results[top].absorbance, results[top].wavenumbers
        assert a is not None and x is not None  # a collection run's files carry spectra
        local_max = np.flatnonzero((a[1:-1] > a[:-2]) & (a[1:-1] >= a[2:])) + 1
        bands = sorted(local_max, key=lambda i: -float(a[i]))[:5]
        print(f"peak at {minutes[top]:.3f} min: " + ", ".join(f"{x[i]:.0f} cm-1 ({a[i]:.3f})" for i in bands))


if __name__ == "__main__":
    main(sys.argv)
