/*
 * Runs interferograms through the transform bridge into Spectrum records, and supplies the band
 * shape, absorbance, sub-point peak position and largest magnitude that the signal tests check
 * them with.
 */
#include "support/spectra.h"

#include <algorithm>
#include <cmath>

#include "log/log.h"
#include "processing/spectral_math.h"
#include "processing/transform_bridge.h"

namespace zvk {
namespace test {

// With first 500, last 4000 and 3501 values the step is 1, so 1000.4 rounds to point 500.
int Spectrum::index(double wavenumber) const { return static_cast<int>(std::lround((wavenumber - first) / step())); }

Spectrum transform(const std::vector<double>& ifg, int zeroFill, int phaseCorrection, int apodization, double first,
                   double last, double laserWavelength) {
    std::vector<double> buffer(std::max<std::size_t>(ifg.size(), 32766));
    std::copy(ifg.begin(), ifg.end(), buffer.begin());
    Log log; // no log file: only the debugger output
    Spectrum s;
    int count = static_cast<int>(ifg.size());
    s.first = first;
    s.last = last;
    // count goes in as the interferogram length and comes back as the spectrum's point count,
    // which sets how much of the buffer is kept; on a non-zero result values stays empty.
    s.result = transformInterferogram(log, buffer.data(), &count, zeroFill, laserWavelength, &s.first, &s.last,
                                      phaseCorrection, apodization);
    if (s.result == 0) s.values.assign(buffer.begin(), buffer.begin() + count);
    return s;
}

double flatBand(double s) {
    const double pi = 3.14159265358979323846;
    // Raised cosine from 0 to 1 over [0, 1]: at 400 cm-1 the rising edge gives 0.5 - 0.5 cos(pi/2)
    // = 0.5 and the falling one gives 1, so the band is 0.5.
    auto edge = [pi](double t) { return t <= 0 ? 0.0 : t >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(pi * t); };
    return edge((s - 300) / 200) * edge((4200 - s) / 200);
}

std::vector<double> absorbance(const Spectrum& sample, const Spectrum& background) {
    std::vector<double> a = sample.values;
    // Only the shorter of the two lengths is ratioed and converted; any extra sample values come
    // back unchanged.
    const int count = static_cast<int>(std::min(a.size(), background.values.size()));
    ratioSpectra(a.data(), background.values.data(), count);
    toAbsorbance(a.data(), count);
    return a;
}

double peakIndex(const std::vector<double>& values, int from, int to) {
    const int i = static_cast<int>(std::max_element(values.begin() + from, values.begin() + to + 1) - values.begin());
    const double left = values[i - 1];
    const double mid = values[i];
    const double right = values[i + 1];
    // Vertex of the parabola through the three points: left 1, mid 3, right 2 give i + 0.5 * (1 -
    // 2) / (1 - 6 + 2) = i + 1/6. The neighbours need from >= 1 and to + 1 < values.size(), and
    // std::max_element takes the first of equal maxima.
    return i + 0.5 * (left - right) / (left - 2 * mid + right);
}

double maxAbs(const std::vector<double>& values) {
    double m = 0.0;
    for (double v : values) m = std::max(m, std::fabs(v));
    return m;
}

} // namespace test
} // namespace zvk
