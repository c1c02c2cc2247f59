// Spectra through the driver's transform bridge, and peak finding, for the tests of
// the signal processing.
#pragma once

#include <vector>

namespace zvk {
namespace test {

struct Spectrum {
    int result = 0;
    std::vector<double> values;
    double first = 0;
    double last = 0;
    double step() const { return (last - first) / (values.size() - 1); }
    double wavenumber(double index) const { return first + index * step(); }
    int index(double wavenumber) const; // nearest point
};

// A copy of `ifg` through transformInterferogram, in a buffer with room for the
// largest spectrum.
Spectrum transform(const std::vector<double>& ifg, int zeroFill = 1, int phaseCorrection = 0, int apodization = 0,
                   double first = 500, double last = 4000, double laserWavelength = 0.63299);

// 1 from 500 to 4000 cm-1, with smooth edges so that its interferogram dies out
// well inside the scan.
double flatBand(double wavenumber);

// -log10(sample / background), as the driver forms it.
std::vector<double> absorbance(const Spectrum& sample, const Spectrum& background);

// Fractional index of the largest value in [from, to], refined by the parabola
// through it and its two neighbours.
double peakIndex(const std::vector<double>& values, int from, int to);

// The largest magnitude among `values` (0 for none).
double maxAbs(const std::vector<double>& values);

} // namespace test
} // namespace zvk
