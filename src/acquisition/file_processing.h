// Completing a file's numbers: the mean interferogram in volts, and the spectra the
// transform makes of it.
#pragma once

#include "acquisition/settings.h"

namespace zvk {

class Log;

constexpr int TransformThrew = -1;

// Divides the sum of `scans` scans by their number and scales it to volts, in place;
// returns the peak-to-peak voltage and the index of the largest value.
double scaleToVolts(double* sum, int points, int scans, int* maxIndex);

// The single-beam spectrum of the interferogram in `buffer` (its trimmed points,
// from EdgeSamples on), in place with the range the transform gives: 0 with *count
// points from *firstX to *lastX; TransformFailed (also for a spectrum that would not
// fit the handoff records), or TransformThrew when the transform threw.
// *transformResult: the transform's own result, for the log (0 when it threw or
// its spectrum did not fit).
int singleBeam(Log& log, double* buffer, int points, const TransformSettings& settings, int* count, double* firstX,
               double* lastX, int* transformResult);

// The absorbance spectrum of the interferogram in `buffer` against the reference
// single beam in `background`, as singleBeam but ratioed.
int absorbance(Log& log, double* buffer, int points, const double* background, const TransformSettings& settings,
               int* count, double* firstX, double* lastX, int* transformResult);

} // namespace zvk
