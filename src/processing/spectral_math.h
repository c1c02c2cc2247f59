// Array routines shared by the acquisition and the processing code: absorbance from
// two single-beam spectra, and the searches for the ZPD peak and the peak-to-peak
// amplitude. They allocate nothing and touch exactly `count` elements.
#pragma once

namespace zvk {

// Ratio below this is treated as no light: such points give 0, never a huge value.
constexpr double SpectrumFloor = 1e-10;

// sample[i] /= reference[i]; 0 where either value is below SpectrumFloor. Returns
// `sample`, or null (doing nothing) when either array is null.
double* ratioSpectra(double* sample, const double* reference, int count);

// values[i] = -log10(values[i]); 0 where the value is at or below SpectrumFloor.
// Returns `values`, or null (doing nothing) when it is null.
double* toAbsorbance(double* values, int count);

// Index of the largest magnitude (the first on ties), or -1 for no count or all NaN.
int findMaxAbsIndex(const double* values, int count);

// Minimum, "maximum" and its position. Hosts and files rely on the historical rule:
// once the maximum has been replaced it holds the magnitude of the new value, and
// later values are compared with that magnitude. With no values (null or count < 1)
// both extremes are 0 and the position -1. Null outputs are not written.
void findMinMax(const double* values, int count, double* maxOut, double* minOut, int* maxIndexOut);

} // namespace zvk
