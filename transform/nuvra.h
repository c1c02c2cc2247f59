// The transform library's one entry: an interferogram in, a single-beam spectrum
// out, in place. On Windows it is "nuvra.dll" with the entry at export ordinal 1 and
// no name; elsewhere the shared library exports it under NuvraEntryName.
//
// Every argument is an input except the buffer and the three values the spectrum
// is described by (count, firstX, lastX), which are written back on success only.
#pragma once

#if defined(_WIN32)
#define NUVRA_CALL __stdcall
#else
#define NUVRA_CALL
#endif

namespace nuvra {

// Arguments, in order:
//   buffer          interferogram in, spectrum out; holds at least the larger of
//                   the point count and MaxSpectrumPoints doubles
//   count           interferogram points in (MinPoints to MaxPoints), spectrum points out
//   zeroFill        ZeroFill code: the FFT size is the factor times the next power of
//                   two of the point count (0 and 1 both mean no zero fill)
//   phaseCorrection PhaseCorrection code
//   apodization     Apodization code
//   laserWavenumber reference laser, cm-1
//   fringesPerSample laser fringes per sample: the sample step is
//                   fringesPerSample / laserWavenumber cm and the spectrum ends at
//                   laserWavenumber / (2 fringesPerSample)
//   firstX, lastX   requested range in cm-1 in (first < last), range of the spectrum out
//   interferograms  points to 1: one interferogram in the buffer
//   sidedness       points to 2: double-sided, or whatever the ZPD position gives
//   reserved1, reserved2  0
// Returns 0 or one of the Result codes.
using Entry = int(NUVRA_CALL*)(double* buffer, int* count, int zeroFill, int phaseCorrection, int apodization,
                               double laserWavenumber, double fringesPerSample, double* firstX, double* lastX,
                               const int* interferograms, const int* sidedness, int reserved1, int reserved2);

constexpr int EntryOrdinal = 1;
constexpr const char* EntryName = "nuvra_transform";
#if defined(_WIN32)
constexpr const char* LibraryFileName = "nuvra.dll";
#else
constexpr const char* LibraryFileName = "libnuvra.so";
#endif

constexpr int MinPoints = 64;
constexpr int MaxPoints = 1 << 18;
// The driver's spectrum buffers hold 32768 values and the spectrum starts at index 2.
constexpr int MaxSpectrumPoints = 32766;

enum Apodization : int {
    HappGenzel = 0,
    Boxcar = 1,
    Triangular = 2,
    BlackmanHarris3 = 3,
    BlackmanHarris4 = 4,
    NortonBeerWeak = 5,
    NortonBeerMedium = 6,
    NortonBeerStrong = 7,
};

enum PhaseCorrection : int {
    Mertz = 0,
    Magnitude = 1, // |spectrum| of the double-sided part around the ZPD
    RealPart = 2,  // uncorrected, for diagnostics
};

// Results other than 0. They lie apart from the system's error codes that a
// caller loading the library may also report.
enum Result : int {
    Ok = 0,
    NullArgument = 1001,       // buffer, count, firstX, lastX or an argument pointer
    BadPointCount = 1002,      // fewer than MinPoints or more than MaxPoints
    BadSample = 1003,          // a value that is not finite, or beyond +-1e100
    NoSignal = 1004,           // every value equal: no centreburst
    BadLaser = 1005,           // laser wavenumber not finite or not 5000 to 50000 cm-1
    BadSampling = 1006,        // fringes per sample not finite or not 0.25 to 16
    BadZeroFill = 1007,        // not 0, 1, 2, 4, 8 or 16
    BadPhaseCorrection = 1008, // not a PhaseCorrection code
    BadApodization = 1009,     // not an Apodization code
    BadInterferograms = 1010,  // not 1
    BadSidedness = 1011,       // not 2
    BadReserved = 1012,        // not 0
    BadRange = 1013,           // not finite, not first < last, or under two points
    TooManyPoints = 1014,      // over MaxSpectrumPoints even without zero fill
    OutOfMemory = 1015,
    InternalError = 1016,
};

} // namespace nuvra

extern "C" int NUVRA_CALL nuvra_transform(double* buffer, int* count, int zeroFill, int phaseCorrection,
                                          int apodization, double laserWavenumber, double fringesPerSample,
                                          double* firstX, double* lastX, const int* interferograms,
                                          const int* sidedness, int reserved1, int reserved2);
