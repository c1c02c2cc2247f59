#include "processing/wavelength_calibration.h"

#include <algorithm>
#include <memory>
#include <new>

#include "common/driver_codes.h"
#include "log/log.h"
#include "processing/spectral_math.h"
#include "processing/transform_bridge.h"

namespace zvk {

namespace {

constexpr int ZeroFill = 16;
constexpr double FirstX = 100.0;
constexpr double LastX = 4000.0;
constexpr int WorkBytes = 1081344;
constexpr int WorkPoints = WorkBytes / static_cast<int>(sizeof(double));

// At one sample per fringe the FFT has ZeroFill times the next power of two of the
// count, so the largest scan's spectrum over FirstX..LastX has about this many
// points; the next power of two would not fit the work buffers.
static_assert((LastX - FirstX) * ZeroFill * MaxScanSamples / (10000.0 / NominalLaserWavelength) + 2 <= WorkPoints,
              "the largest scan's spectrum must fit a work buffer");

// The peak is looked for from WindowBelow points below the expected index to
// WindowAbove above it, and must beat the value BaselineBelow points below.
constexpr int BaselineBelow = 25;
constexpr int WindowBelow = 5;
constexpr int WindowAbove = 4;

// `index` moved to the top of the parabola through it and its two neighbours, when
// it is a maximum of the three; the index alone limits the result to tens of ppm.
double refinedPosition(const double* values, int index) {
    const double left = values[index - 1];
    const double middle = values[index];
    const double right = values[index + 1];
    const double curvature = left - 2 * middle + right;
    if (middle < left || middle < right || !(curvature < 0)) return index;
    return index + 0.5 * (left - right) / curvature;
}

} // namespace

int wavelengthCalibration(Log& log, const double* reference, const double* sample, int count, double peakWavenumber,
                          double* laserWavelengthOut, const AbsorbanceObserver& observe) {
    if (!reference || !sample || !laserWavelengthOut) return InvalidArgument;
    if (count < 1 || count > MaxScanSamples) return InvalidArgument;

    std::unique_ptr<double[]> a(new (std::nothrow) double[WorkPoints]);
    if (!a) return OutOfMemory;
    std::unique_ptr<double[]> b(new (std::nothrow) double[WorkPoints]);
    if (!b) return OutOfMemory;

    int n = count;
    double firstX = FirstX;
    double lastX = LastX;
    std::copy(reference, reference + count, a.get());
    if (const int rc =
            transformInterferogram(log, a.get(), &n, ZeroFill, NominalLaserWavelength, &firstX, &lastX, 0, 0)) {
        traceFailure(log, "zvkInstrument wavelengthCalibration: reference transform", TransformFailed, "transform= %d",
                     rc);
        return TransformFailed;
    }
    n = count;
    firstX = FirstX;
    lastX = LastX;
    std::copy(sample, sample + count, b.get());
    if (const int rc =
            transformInterferogram(log, b.get(), &n, ZeroFill, NominalLaserWavelength, &firstX, &lastX, 0, 0)) {
        traceFailure(log, "zvkInstrument wavelengthCalibration: sample transform", TransformFailed, "transform= %d",
                     rc);
        return TransformFailed;
    }

    ratioSpectra(b.get(), a.get(), n);
    toAbsorbance(b.get(), n);
    if (observe) observe(b.get(), n, firstX, lastX);

    // The window and the parabola's right neighbour must lie inside the spectrum;
    // comparing before truncating also turns away a peak that is not a number.
    if (n < 2) return InvalidArgument;
    const double step = (lastX - firstX) / (n - 1);
    const double expectedPosition = (peakWavenumber - firstX) / step;
    if (!(expectedPosition >= BaselineBelow && expectedPosition < n - WindowAbove - 1)) return InvalidArgument;
    const int expected = static_cast<int>(expectedPosition);

    double best = b[expected - BaselineBelow];
    int bestIndex = expected;
    for (int i = expected - WindowBelow; i <= expected + WindowAbove; ++i) {
        if (b[i] > best) {
            best = b[i];
            bestIndex = i;
        }
    }
    // The whole axis scales with the laser wavenumber the transform was given.
    const double observed = firstX + refinedPosition(b.get(), bestIndex) * step;
    *laserWavelengthOut = NominalLaserWavelength * observed / peakWavenumber;
    return NoError;
}

} // namespace zvk
