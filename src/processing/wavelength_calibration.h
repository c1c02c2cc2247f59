// Measuring the reference laser's wavelength from an absorption band whose true
// position is known.
#pragma once

#include <functional>

namespace zvk {

class Log;

// The laser wavelength (um) both interferograms are transformed with.
constexpr double NominalLaserWavelength = 0.632991;

// Shown the absorbance spectrum the band is looked for in (count points from
// firstX to lastX cm-1), before the search.
using AbsorbanceObserver = std::function<void(const double* absorbance, int count, double firstX, double lastX)>;

// Transforms both interferograms with the nominal laser, forms the sample's
// absorbance and finds the band near peakWavenumber (cm-1); the wavenumber axis
// scales with the laser that sampled the interferograms, so the band's observed
// position gives the true laser wavelength (um) in *laserWavelengthOut. Returns 0;
// InvalidArgument for a null pointer, a count outside 1 to MaxScanSamples or a band
// too close to an end of the spectrum; OutOfMemory; TransformFailed. Nothing is
// written to *laserWavelengthOut on failure. Traces to `log`; uses no other driver
// state.
int wavelengthCalibration(Log& log, const double* reference, const double* sample, int count, double peakWavenumber,
                          double* laserWavelengthOut, const AbsorbanceObserver& observe = nullptr);

} // namespace zvk
