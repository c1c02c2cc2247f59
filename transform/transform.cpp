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
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "lock.h"

namespace nuvra {
namespace {

// Points on each side of the ZPD that the Mertz phase is measured from: a phase
// resolution of about 60 cm-1 with a HeNe laser, plenty for the smooth phase of
// the optics and the electronics.
constexpr int PhaseHalfWidth = 256;

// Larger samples are refused with the non-finite ones: products of their spectra
// would overflow.
constexpr double LargestSample = 1e100;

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

// cos(pi m / half) for m = 0 .. half, as coarse[m / 64] * fine[m % 64] with both
// tables made by rotation: two trigonometric calls in all, and no long chain of
// dependent products.
std::vector<double> cosines(int half) {
    constexpr int Fine = 64;
    std::vector<Complex> fine(Fine);
    std::vector<Complex> coarse(static_cast<std::size_t>(half / Fine) + 1);
    const Complex step = std::polar(1.0, Pi / half);
    const Complex leap = std::polar(1.0, Pi * Fine / half);
    fine[0] = coarse[0] = 1.0;
    for (std::size_t r = 1; r < fine.size(); ++r) fine[r] = fine[r - 1] * step;
    for (std::size_t q = 1; q < coarse.size(); ++q) coarse[q] = coarse[q - 1] * leap;
    std::vector<double> c(static_cast<std::size_t>(half) + 1);
    for (std::size_t q = 0; q < coarse.size(); ++q) {
        const double re = coarse[q].real();
        const double im = coarse[q].imag();
        const std::size_t end = std::min(c.size() - q * Fine, fine.size());
        for (std::size_t r = 0; r < end; ++r) c[q * Fine + r] = re * fine[r].real() - im * fine[r].imag();
    }
    return c;
}

// The window at path differences 0 .. half samples from the ZPD, 1 at the ZPD;
// half = 0 leaves the ZPD alone.
std::vector<double> windowTable(int apodization, int half) {
    std::vector<double> table(static_cast<std::size_t>(half) + 1, 1.0);
    if (half == 0) return table;
    // sum of a_k cos(k pi u): Happ-Genzel, Blackman-Harris 3 and 4 terms.
    static constexpr double cosineSums[3][4] = {
        {0.54, 0.46, 0, 0}, {0.42323, 0.49755, 0.07922, 0}, {0.35875, 0.48829, 0.14128, 0.01168}};
    // sum of c_i (1 - u^2)^i: Norton-Beer weak, medium and strong.
    static constexpr double nortonBeer[3][5] = {{0.384093, -0.087577, 0.703484, 0, 0},
                                                {0.152442, -0.136176, 0.983734, 0, 0},
                                                {0.045335, 0, 0.554883, 0, 0.399782}};
    switch (apodization) {
    case Boxcar: break;
    case Triangular:
        for (std::size_t m = 0; m < table.size(); ++m) table[m] = 1 - static_cast<double>(m) / half;
        break;
    case HappGenzel:
    case BlackmanHarris3:
    case BlackmanHarris4: {
        const double* a = cosineSums[apodization == HappGenzel ? 0 : apodization - BlackmanHarris3 + 1];
        const std::vector<double> c = cosines(half);
        for (std::size_t m = 0; m < table.size(); ++m) {
            const double x = c[m];
            table[m] = a[0] + a[1] * x + a[2] * (2 * x * x - 1) + a[3] * (4 * x * x - 3) * x;
        }
        break;
    }
    default: {
        const double* c = nortonBeer[apodization - NortonBeerWeak];
        for (std::size_t m = 0; m < table.size(); ++m) {
            const double u = static_cast<double>(m) / half;
            const double q = 1 - u * u;
            table[m] = (((c[4] * q + c[3]) * q + c[2]) * q + c[1]) * q + c[0];
        }
    }
    }
    return table;
}

// The buffers of one FFT size and the last window built in them. The driver
// transforms file after file with the same point count and ZPD, so the last one
// is kept for the next call: no allocation, warm caches and no window to rebuild.
struct Workspace {
    explicit Workspace(int size)
        : size(size), work(static_cast<std::size_t>(size)), spectrum(static_cast<std::size_t>(size) / 2 + 1),
          phase(static_cast<std::size_t>(size) / 2 + 1) {}

    const double* window(int apodization, int half) {
        if (apodization != windowApodization || half != windowHalf) {
            windowTable_ = windowTable(apodization, half);
            windowApodization = apodization;
            windowHalf = half;
        }
        return windowTable_.data();
    }

    // The Mertz phase's weights, (half + 1 - m) / (half + 1) for m = 0 .. half.
    const double* triangle(int half) {
        if (half != triangleHalf_) {
            for (int m = 0; m <= half; ++m) triangle_[m] = static_cast<double>(half + 1 - m) / (half + 1);
            triangleHalf_ = half;
        }
        return triangle_;
    }

    const int size;
    AlignedBuffer<double> work;
    AlignedBuffer<Complex> spectrum;
    AlignedBuffer<Complex> phase;

private:
    std::vector<double> windowTable_;
    int windowApodization = -1;
    int windowHalf = -1;
    double triangle_[PhaseHalfWidth + 1];
    int triangleHalf_ = -1;
};

// One kept workspace, shared by every thread: a caller takes it when its size fits
// (or makes its own) and leaves its own for the next call.
class WorkspaceCache {
public:
    std::unique_ptr<Workspace> take(int size) {
        {
            Lock hold(lock_);
            if (kept_ && kept_->size == size) return std::move(kept_);
        }
        return std::make_unique<Workspace>(size);
    }
    void keep(std::unique_ptr<Workspace> workspace) {
        Lock hold(lock_);
        kept_.swap(workspace); // the one replaced is freed after the lock is left
    }

private:
    Mutex lock_;
    std::unique_ptr<Workspace> kept_;
};

WorkspaceCache& workspaces() {
    static WorkspaceCache cache;
    return cache;
}

// Returns the workspace to the cache however the transform ends.
struct Lease {
    explicit Lease(int size) : workspace(workspaces().take(size)) {}
    ~Lease() { workspaces().keep(std::move(workspace)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::unique_ptr<Workspace> workspace;
};

struct Interferogram {
    const double* values;
    double mean;
    int zpd;
    int shortWing;
    int longWing;
    bool longWingAfter;
};

// Sum and extremes, four lanes at a time so that no long chain of additions
// waits on itself.
struct Summary {
    double sum;
    double lowest;
    double highest;
};

Summary summarize(const double* v, int n) {
    double sum[4] = {0, 0, 0, 0};
    double lo[4] = {v[0], v[0], v[0], v[0]};
    double hi[4] = {v[0], v[0], v[0], v[0]};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            sum[k] += v[i + k];
            lo[k] = std::min(lo[k], v[i + k]);
            hi[k] = std::max(hi[k], v[i + k]);
        }
    }
    for (; i < n; ++i) {
        sum[0] += v[i];
        lo[0] = std::min(lo[0], v[i]);
        hi[0] = std::max(hi[0], v[i]);
    }
    return {(sum[0] + sum[1]) + (sum[2] + sum[3]), std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])),
            std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]))};
}

// Puts (I(zpd + m) - mean) * window[|m|] * (1 + slope * m) for |m| <= reach into
// the FFT input, the ZPD at index 0 and negative m at the end.
void placeAroundZpd(double* out, int size, const Interferogram& ifg, int reach, const double* window, double slope) {
    const double* at = ifg.values + ifg.zpd;
    for (int m = 0; m <= reach; ++m) out[m] = (at[m] - ifg.mean) * window[m] * (1 + slope * m);
    for (int m = 1; m <= reach; ++m) out[size - m] = (at[-m] - ifg.mean) * window[m] * (1 - slope * m);
}

// The long wing beyond the mirror of the short one, weighted 2: it is the only
// measurement of its path differences.
void placeLongWing(double* out, int size, const Interferogram& ifg, const double* window) {
    const double* at = ifg.values + ifg.zpd;
    if (ifg.longWingAfter) {
        for (int m = ifg.shortWing + 1; m <= ifg.longWing; ++m) out[m] = 2 * (at[m] - ifg.mean) * window[m];
    } else {
        for (int m = ifg.shortWing + 1; m <= ifg.longWing; ++m) out[size - m] = 2 * (at[-m] - ifg.mean) * window[m];
    }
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

    // A NaN or an infinity makes the sum one too.
    const Summary summary = summarize(buffer, n);
    if (!std::isfinite(summary.sum) || !(summary.highest <= LargestSample) || !(summary.lowest >= -LargestSample))
        return BadSample;
    Interferogram ifg{buffer, summary.sum / n, 0, 0, 0, true};
    // The ZPD is the first point of largest magnitude, so an inverted centreburst
    // is found too.
    const double peak = std::max(summary.highest - ifg.mean, ifg.mean - summary.lowest);
    if (peak == 0.0) return NoSignal;
    while (ifg.zpd < n - 1 && std::fabs(buffer[ifg.zpd] - ifg.mean) != peak) ++ifg.zpd;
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

    Lease lease(size);
    Workspace& ws = *lease.workspace;
    double* work = ws.work.data();
    const RealFft& plan = fft.plan(size);
    // Points of the FFT input that hold samples: 0 .. after and size - before .. size - 1.
    int before = ifg.shortWing;
    int after = ifg.shortWing;
    if (phaseCorrection == Magnitude) {
        // Only the double-sided part: the magnitude of a one-sided part is not the
        // spectrum.
        placeAroundZpd(work, size, ifg, ifg.shortWing, ws.window(apodization, ifg.shortWing), 0.0);
    } else {
        // One window over the long wing, cut short on the other side. Mertz
        // weights: each path difference counts once, the double-sided part shared
        // between its two sides by a ramp from 0 at the end of the short wing
        // through 1 at the ZPD to 2 at its mirror (1 throughout when symmetric).
        const double* window = ws.window(apodization, ifg.longWing);
        const bool asymmetric = ifg.shortWing < ifg.longWing && ifg.shortWing > 0;
        const double ramp = asymmetric ? (ifg.longWingAfter ? 1.0 : -1.0) / ifg.shortWing : 0.0;
        placeAroundZpd(work, size, ifg, ifg.shortWing, window, ramp);
        placeLongWing(work, size, ifg, window);
        (ifg.longWingAfter ? after : before) = ifg.longWing;
    }
    std::fill(work + after + 1, work + size - before, 0.0);
    plan.forward(work, ws.spectrum.data());

    // Mertz: the phase of a short, triangle-weighted double-sided interferogram on
    // the same grid; S = Re(B conj(P)) / |P| turns B by minus the phase of P.
    if (phaseCorrection == Mertz) {
        const int half = std::min(ifg.shortWing, PhaseHalfWidth);
        std::fill(work + half + 1, work + after + 1, 0.0);
        std::fill(work + size - before, work + size - half, 0.0);
        placeAroundZpd(work, size, ifg, half, ws.triangle(half), 0.0);
        plan.forward(work, ws.phase.data());
    }

    const double scale = 2 * fringesPerSample / laserWavenumber; // 2 dx
    const Complex* b = ws.spectrum.data() + j0;
    const int points = j1 - j0 + 1;
    switch (phaseCorrection) {
    case Mertz: {
        const Complex* p = ws.phase.data() + j0;
        // The smallest normal double keeps P = 0 (then B.P = 0 too) from dividing
        // by zero without a branch, and is lost in any other |P|^2.
        for (int i = 0; i < points; ++i) {
            const double norm = std::norm(p[i]) + std::numeric_limits<double>::min();
            const double dot = b[i].real() * p[i].real() + b[i].imag() * p[i].imag();
            buffer[i] = scale * dot / std::sqrt(norm);
        }
        break;
    }
    case Magnitude:
        for (int i = 0; i < points; ++i) buffer[i] = scale * std::sqrt(std::norm(b[i]));
        break;
    default:
        for (int i = 0; i < points; ++i) buffer[i] = scale * b[i].real();
    }
    *count = points;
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
