// The transform behind the library's entry, with the FFTs passed in (the benchmark
// compares the backends through it).
#pragma once

#include "fft.h"
#include "nuvra.h"

namespace nuvra {

// The entry's arguments (see nuvra.h), then the FFTs to use. Never throws.
int transform(double* buffer, int* count, int zeroFill, int phaseCorrection, int apodization,
              double laserWavenumber, double fringesPerSample, double* firstX, double* lastX,
              const int* interferograms, const int* sidedness, int reserved1, int reserved2, FftBackend& fft);

} // namespace nuvra
