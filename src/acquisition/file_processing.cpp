/*
 * Turns a file's summed scans into its mean interferogram in volts, then transforms that into a
 * single-beam or absorbance spectrum, in place in the caller's buffer. The spectrum starts
 * EdgeSamples into the buffer. absorbance builds on singleBeam, and the background it ratios
 * against is laid out at the same offset.
 */
#include "acquisition/file_processing.h"

#include <cmath>

#include "processing/spectral_math.h"
#include "processing/transform_bridge.h"

namespace zvk {

// Scaling comes before the search, so the returned peak-to-peak value and maxIndex describe the
// mean, not the raw sum.
double scaleToVolts(double* sum, int points, int scans, int* maxIndex) {
    const double factor = perScanScale(scans);
    for (int i = 0; i < points; ++i) sum[i] *= factor;
    double max = 0.0, min = 0.0;
    findMinMax(sum, points, &max, &min, maxIndex);
    return std::fabs(min - max);
}

int singleBeam(Log& log, double* buffer, int points, const TransformSettings& settings, int* count, double* firstX,
               double* lastX, int* transformResult) {
    *count = trimmedPoints(points);
    *firstX = settings.firstX;
    *lastX = settings.lastX;
    *transformResult = 0;
    try {
        *transformResult =
            transformInterferogram(log, buffer + EdgeSamples, count, settings.zeroFill, settings.laserWavelength,
                                   firstX, lastX, settings.phaseCorrection, settings.apodization);
        // A zero transform result is not enough on its own: the spectrum must also fit past
        // EdgeSamples within MaxScanSamples.
        return *transformResult == 0 && *count >= 1 && *count <= MaxScanSamples - EdgeSamples ? NoError
                                                                                              : TransformFailed;
    } catch (...) {
        return TransformThrew;
    }
}

int absorbance(Log& log, double* buffer, int points, const double* background, const TransformSettings& settings,
               int* count, double* firstX, double* lastX, int* transformResult) {
    // A failed single beam returns its code unchanged, and the buffer is then neither ratioed nor
    // converted.
    if (int rc = singleBeam(log, buffer, points, settings, count, firstX, lastX, transformResult)) return rc;
    ratioSpectra(buffer + EdgeSamples, background + EdgeSamples, *count);
    toAbsorbance(buffer + EdgeSamples, *count);
    return NoError;
}

} // namespace zvk
