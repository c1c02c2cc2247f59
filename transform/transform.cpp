// Interferogram to single-beam spectrum.
//
// Scale: an interferogram I(x) = integral of B(s) cos(2 pi s x) ds, sampled every
// dx = fringesPerSample / laserWavenumber cm, comes back as B(s), whatever the
// point count and the zero fill: the spectrum is 2 dx times the real part of the
// phase-corrected DFT of the interferogram weighted so that the two sides of the
// ZPD add up to 2 at every path difference (1 on each side when it is double-sided).
#include "transform.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace nuvra {
namespace {

// Points on each side of the ZPD that the Mertz phase is measured from: a phase
// resolution of about 60 cm-1 with a HeNe laser, plenty for the smooth phase of
// the optics and the electronics.
constexpr int PhaseHalfWidth = 256;

constexpr double Pi = 3.14159265358979323846;

int zeroFillFactor(int code) {
    switch (code) {
    case 0:
    case 1: return 1;
    case 2:
    case 4:
    case 8:
    case 16: return code;
    default: return 0;
    }
}

int nextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// The window at path differences 0 .. half samples from the ZPD, 1 at the ZPD;
// half = 0 leaves the ZPD alone. cos(pi u) comes from a rotation, not from a
// trigonometric call per point.
std::vector<double> windowTable(int apodization, int half) {
    std::vector<double> table(static_cast<std::size_t>(half) + 1, 1.0);
    if (half == 0) return table;
    const Complex turn = std::polar(1.0, Pi / half);
    Complex rotor = 1.0;
    for (int m = 0; m <= half; ++m, rotor *= turn) {
        const double u = static_cast<double>(m) / half;
        const double c = rotor.real(); // cos(pi u)
        const double c2 = 2 * c * c - 1;     // cos(2 pi u)
        const double c3 = (4 * c * c - 3) * c; // cos(3 pi u)
        const double q = 1 - u * u;
        double value = 1.0;
        switch (apodization) {
        case HappGenzel: value = 0.54 + 0.46 * c; break;
        case Boxcar: value = 1.0; break;
        case Triangular: value = 1 - u; break;
        case BlackmanHarris3: value = 0.42323 + 0.49755 * c + 0.07922 * c2; break;
        case BlackmanHarris4: value = 0.35875 + 0.48829 * c + 0.14128 * c2 + 0.01168 * c3; break;
        case NortonBeerWeak: value = 0.384093 - 0.087577 * q + 0.703484 * q * q; break;
        case NortonBeerMedium: value = 0.152442 - 0.136176 * q + 0.983734 * q * q; break;
        case NortonBeerStrong: value = 0.045335 + 0.554883 * q * q + 0.399782 * q * q * q * q; break;
        }
        table[static_cast<std::size_t>(m)] = value;
    }
    return table;
}

// Mertz weight at t samples from the ZPD, counted positive towards the long wing
// (-shortWing <= t <= longWing). The two sides of each path difference add up to
// 2, so each is counted once: a symmetric interferogram has 1 everywhere; an
// asymmetric one ramps from 0 at the end of the short wing through 1 at the ZPD to
// 2 at its mirror, and stays 2 along the rest of the long wing.
double mertzWeight(int t, int shortWing, int longWing) {
    if (shortWing == longWing) return 1.0;
    if (t >= shortWing) return t == 0 ? 1.0 : 2.0;
    return 1.0 + static_cast<double>(t) / shortWing;
}

struct Interferogram {
    const double* values;
    int count;
    double mean;
    int zpd;
    int shortWing;
    int longWing;
    bool longWingAfter;

    double at(int m) const { return values[zpd + m] - mean; } // m samples from the ZPD
};

// The interferogram points from -before to +after samples around the ZPD, each
// times weight(m), rotated so that the ZPD lands at index 0 of `size` points.
template <class Weight>
void rotateInto(double* out, int size, const Interferogram& ifg, int before, int after, Weight weight) {
    std::fill_n(out, size, 0.0);
    for (int m = -before; m <= after; ++m) out[m < 0 ? size + m : m] = ifg.at(m) * weight(m);
}

int transformValidated(double* buffer, int* count, int zeroFill, int phaseCorrection, int apodization,
                       double laserWavenumber, double fringesPerSample, double* firstX, double* lastX,
                       const int* interferograms, const int* sidedness, int reserved1, int reserved2,
                       FftBackend& fft) {
    if (!buffer || !count || !firstX || !lastX || !interferograms || !sidedness) return NullArgument;
    if (*interferograms != 1) return BadInterferograms;
    if (*sidedness != 2) return BadSidedness;
    if (reserved1 != 0 || reserved2 != 0) return BadReserved;
    const int n = *count;
    if (n < MinPoints || n > MaxPoints) return BadPointCount;
    if (!std::isfinite(laserWavenumber) || laserWavenumber < 5000 || laserWavenumber > 50000) return BadLaser;
    if (!std::isfinite(fringesPerSample) || fringesPerSample < 0.25 || fringesPerSample > 16) return BadSampling;
    int factor = zeroFillFactor(zeroFill);
    if (factor == 0) return BadZeroFill;
    if (phaseCorrection < Mertz || phaseCorrection > RealPart) return BadPhaseCorrection;
    if (apodization < HappGenzel || apodization > NortonBeerStrong) return BadApodization;
    const double first = *firstX;
    const double last = *lastX;
    if (!std::isfinite(first) || !std::isfinite(last) || !(first < last)) return BadRange;

    Interferogram ifg{buffer, n, 0.0, 0, 0, 0, true};
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(buffer[i])) return BadSample;
        ifg.mean += buffer[i];
    }
    ifg.mean /= n;
    // The ZPD is the largest magnitude, so an inverted centreburst is found too.
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
        const double magnitude = std::fabs(buffer[i] - ifg.mean);
        if (magnitude > peak) {
            peak = magnitude;
            ifg.zpd = i;
        }
    }
    if (peak == 0.0) return NoSignal;
    ifg.longWingAfter = n - 1 - ifg.zpd >= ifg.zpd;
    ifg.shortWing = std::min(ifg.zpd, n - 1 - ifg.zpd);
    ifg.longWing = std::max(ifg.zpd, n - 1 - ifg.zpd);

    // FFT size and the requested range on its grid; less zero fill when the
    // spectrum would not fit the caller's buffer.
    const int base = nextPowerOfTwo(n);
    int size = 0;
    double step = 0.0;
    int j0 = 0;
    int j1 = 0;
    for (;; factor /= 2) {
        size = base * factor;
        step = laserWavenumber / (fringesPerSample * size);
        const double top = size / 2;
        j0 = static_cast<int>(std::clamp(std::floor(first / step), 0.0, top));
        j1 = static_cast<int>(std::clamp(std::ceil(last / step), 0.0, top));
        if (j1 - j0 + 1 <= MaxSpectrumPoints || factor == 1) break;
    }
    if (j1 <= j0) return BadRange;
    if (j1 - j0 + 1 > MaxSpectrumPoints) return TooManyPoints;

    AlignedBuffer<double> work(static_cast<std::size_t>(size));
    AlignedBuffer<Complex> spectrum(static_cast<std::size_t>(size) / 2 + 1);
    const RealFft& plan = fft.plan(size);
    if (phaseCorrection == Magnitude) {
        // Only the double-sided part: the magnitude of a one-sided part is not the
        // spectrum.
        const std::vector<double> window = windowTable(apodization, ifg.shortWing);
        rotateInto(work.data(), size, ifg, ifg.shortWing, ifg.shortWing,
                   [&](int m) { return window[static_cast<std::size_t>(std::abs(m))]; });
    } else {
        // One window over the long wing, cut short on the other side.
        const std::vector<double> window = windowTable(apodization, ifg.longWing);
        const int before = ifg.longWingAfter ? ifg.shortWing : ifg.longWing;
        const int after = ifg.longWingAfter ? ifg.longWing : ifg.shortWing;
        rotateInto(work.data(), size, ifg, before, after, [&](int m) {
            const int t = ifg.longWingAfter ? m : -m;
            return window[static_cast<std::size_t>(std::abs(m))] * mertzWeight(t, ifg.shortWing, ifg.longWing);
        });
    }
    plan.forward(work.data(), spectrum.data());

    // Mertz: the phase of a short, triangle-weighted double-sided interferogram on
    // the same grid; S = Re(B conj(P)) / |P| turns B by minus the phase of P.
    AlignedBuffer<Complex> phase(phaseCorrection == Mertz ? static_cast<std::size_t>(size) / 2 + 1 : 0);
    if (phaseCorrection == Mertz) {
        const int half = std::min(ifg.shortWing, PhaseHalfWidth);
        rotateInto(work.data(), size, ifg, half, half,
                   [&](int m) { return static_cast<double>(half + 1 - std::abs(m)) / (half + 1); });
        plan.forward(work.data(), phase.data());
    }

    const double scale = 2 * fringesPerSample / laserWavenumber; // 2 dx
    for (int j = j0; j <= j1; ++j) {
        const Complex b = spectrum[static_cast<std::size_t>(j)];
        double value = 0.0;
        switch (phaseCorrection) {
        case Mertz: {
            const Complex p = phase[static_cast<std::size_t>(j)];
            const double magnitude = std::sqrt(std::norm(p));
            value = magnitude > 0 ? (b.real() * p.real() + b.imag() * p.imag()) / magnitude : 0.0;
            break;
        }
        case Magnitude: value = std::sqrt(std::norm(b)); break;
        case RealPart: value = b.real(); break;
        }
        buffer[j - j0] = value * scale;
    }
    *count = j1 - j0 + 1;
    *firstX = j0 * step;
    *lastX = j1 * step;
    return Ok;
}

} // namespace

int transform(double* buffer, int* count, int zeroFill, int phaseCorrection, int apodization, double laserWavenumber,
              double fringesPerSample, double* firstX, double* lastX, const int* interferograms, const int* sidedness,
              int reserved1, int reserved2, FftBackend& fft) {
    try {
        return transformValidated(buffer, count, zeroFill, phaseCorrection, apodization, laserWavenumber,
                                  fringesPerSample, firstX, lastX, interferograms, sidedness, reserved1, reserved2,
                                  fft);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    } catch (...) {
        return InternalError;
    }
}

} // namespace nuvra
