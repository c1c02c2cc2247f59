// The library's one exported entry.
#include "nuvra.h"
#include "transform.h"

#if defined(_WIN32)
#define NUVRA_EXPORT /* exported by ordinal through nuvra.def */
#else
// Gives the entry default visibility, so the shared library exports it and callers can find it by
// the name in EntryName.
#define NUVRA_EXPORT __attribute__((visibility("default")))
#endif

// extern "C" keeps the symbol unmangled, and NUVRA_CALL makes it match the Entry pointer type that
// callers cast it to.
extern "C" NUVRA_EXPORT int NUVRA_CALL nuvra_transform(double* buffer, int* count, int zeroFill, int phaseCorrection,
                                                       int apodization, double laserWavenumber,
                                                       double fringesPerSample, double* firstX, double* lastX,
                                                       const int* interferograms, const int* sidedness,
                                                       int reserved1, int reserved2) {
#if defined(NUVRA_USE_FFTW)
    nuvra::FftBackend& fft = nuvra::fftwBackend();
#elif defined(NUVRA_HAVE_POCKETFFT)
    nuvra::FftBackend& fft = nuvra::pocketBackend();
#else
    // KissFFT serves as the fallback when neither of the other FFT libraries is built in.
    nuvra::FftBackend& fft = nuvra::kissBackend();
#endif
    // transform turns any exception into OutOfMemory or InternalError, so none crosses the C
    // boundary.
    return nuvra::transform(buffer, count, zeroFill, phaseCorrection, apodization, laserWavenumber, fringesPerSample,
                            firstX, lastX, interferograms, sidedness, reserved1, reserved2, fft);
}
