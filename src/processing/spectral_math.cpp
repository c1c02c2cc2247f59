/*
 * Implements the in-place spectrum arithmetic and the peak searches, with no allocation. The
 * Gram-Schmidt code uses findMaxAbsIndex to place the ZPD peak that its segments are cut around.
 */
#include "processing/spectral_math.h"

#include <cmath>

namespace zvk {

double* ratioSpectra(double* sample, const double* reference, int count) {
    if (!sample || !reference) return nullptr;
    for (int i = 0; i < count; ++i) {
        // For example, sample 0.5 over reference 2.0 gives 0.25. When count is 0 or less, the loop
        // is skipped and sample is returned unchanged.
        if (reference[i] < SpectrumFloor || sample[i] < SpectrumFloor)
            sample[i] = 0.0;
        else
            sample[i] /= reference[i];
    }
    return sample;
}

double* toAbsorbance(double* values, int count) {
    if (!values) return nullptr;
    for (int i = 0; i < count; ++i)
        values[i] = values[i] <= SpectrumFloor ? 0.0 : -std::log10(values[i]);
    return values;
}

int findMaxAbsIndex(const double* values, int count) {
    if (!values) return -1;
    double best = -3.402823466e38; // below every magnitude, so any number wins
    int index = -1;
    for (int i = 0; i < count; ++i) {
        const double magnitude = std::fabs(values[i]);
        // NaN magnitudes fail this comparison and are skipped.
        if (magnitude > best) {
            best = magnitude;
            index = i;
        }
    }
    return index;
}

void findMinMax(const double* values, int count, double* maxOut, double* minOut, int* maxIndexOut) {
    double maximum = 0.0;
    double minimum = 0.0;
    int position = -1;
    if (values && count > 0) {
        maximum = minimum = values[0];
        position = 0;
        // Starting at 0 compares values[0] with itself, which changes nothing.
        for (int i = 0; i < count; ++i) {
            if (values[i] < minimum) minimum = values[i];
            if (values[i] > maximum) {
                maximum = std::fabs(values[i]);
                position = i;
            }
        }
    }
    if (maxOut) *maxOut = maximum;
    if (minOut) *minOut = minimum;
    if (maxIndexOut) *maxIndexOut = position;
}

} // namespace zvk
