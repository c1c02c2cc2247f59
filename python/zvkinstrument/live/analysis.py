"""The chromatogram's peaks and a spectrum's strongest bands, as the GC-IR demo reports them."""
from typing import List, Tuple

import numpy as np
import numpy.typing as npt


def find_peaks(values: npt.ArrayLike) -> List[int]:
    """Indexes of the chromatogram's peaks: each run of points well above the noise (a robust
    estimate from the median), at its maximum."""
    v = np.asarray(values, dtype=float)
    if v.size < 5:
        return []
    base = np.median(v)
    noise = 1.4826 * np.median(np.abs(v - base))
    above = v > base + max(8 * noise, 0.05 * (v.max() - base))
    peaks = []
    for start in np.flatnonzero(above & ~np.r_[False, above[:-1]]):
        end = start + int(np.argmin(above[start:])) if not above[start:].all() else v.size
        peaks.append(int(start + np.argmax(v[start:end])))
    return peaks


def strongest_bands(absorbance: npt.ArrayLike, first_x: float, last_x: float,
                    count: int = 5) -> List[Tuple[float, float]]:
    """(wavenumber, absorbance) of the strongest local maxima, one per band: a maximum within
    20 cm-1 of a stronger one is the same band."""
    a = np.asarray(absorbance, dtype=float)
    if a.size < 3:
        return []
    x = np.linspace(first_x, last_x, a.size)
    maxima = np.flatnonzero((a[1:-1] > a[:-2]) & (a[1:-1] >= a[2:]) & (a[1:-1] > 0)) + 1
    kept: List[Tuple[float, float]] = []
    for i in sorted(maxima, key=lambda i: -float(a[i])):
        if all(abs(x[i] - k) >= 20 for k, _ in kept):
            kept.append((float(x[i]), float(a[i])))
            if len(kept) == count:
                break
    return kept
