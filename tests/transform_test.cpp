// The transform library, through the driver's bridge, against spectra whose
// interferograms are made exactly (gcir::interferogram): positions, photometry,
// scale, phase correction, zero fill, capacity, argument checks and loading; and its
// code with each FFT backend of this build: the same spectra, every window's scale
// and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "transform.h"
#include "gcir_synthesis.h"
#include "nuvra.h"
#include "platform/platform.h"
#include "log/log.h"
#include "processing/transform_bridge.h"
#include "support/spectra.h"
#include "support/test_support.h"

namespace zvk {
namespace {

// Where the transforms here trace: no log file, only the debugger output.
Log traceLog;

using gcir::FineSpectrum;
using gcir::Phase;
using test::Spectrum;

// The tests take the fine grid's step as Laser / FineSize, so fine index k stands for wavenumber k
// × Laser / FineSize, and a scan sampled once per fringe folds at Laser / 2.
constexpr double Laser = gcir::LaserWavenumber;
// lineShape uses the same count in its cosine, so d fine steps turn into d / FineSize of a cycle
// per sample.
constexpr int FineSize = 1 << 16;
constexpr double Pi = 3.14159265358979323846;

// Unit height at the centre, falling to one half at centre ± fwhm / 2: there d = 0.5 and exp(−4 ln
// 2 × 0.25) = 1/2.
double gaussian(double s, double centre, double fwhm) {
    const double d = (s - centre) / fwhm;
    return std::exp(-4 * std::log(2.0) * d * d);
}

// Where the ZPD lies and how the interferogram's phase is bent.
struct Geometry {
    const char* name;
    int points;
    // The ZPD may fall between samples, as 1300.3 does; it is handed to the interferogram
    // generator as a double.
    double zpd;
    // Passed unchanged to gcir::interferogram; empty braces give the default Phase.
    Phase phase;
};
// Centred has 2048 samples before the ZPD and 2047 after it; OffCentre is mostly one-sided, with
// 1300 before and about 2795 after, and it has a bent phase.
const Geometry Centred{"centred", 4096, 2048, {}};
const Geometry OffCentre{"off-centre", 4096, 1300.3, {0.3, 0.5}};

// The exact interferogram of the fine spectrum for one geometry.
std::vector<double> scan(const FineSpectrum& spectrum, const Geometry& g) {
    return gcir::interferogram(spectrum, g.points, g.zpd, g.phase);
}

// Takes its copy by value and flips the sign of each sample, so the caller's vector stays as it
// was.
std::vector<double> negated(std::vector<double> v) {
    for (double& x : v) x = -x;
    return v;
}

// Two absorption bands with peak absorbance 0.5 and 10 cm-1 width sit on the single-beam
// background; under each window and both geometries, the absorbance peak must lie within 0.1 of
// its true centre.
TEST(TransformPhysics, BandPositionsForEveryWindowAndZpdPosition) {
    const double centres[] = {1000.3, 2500.7};
    const FineSpectrum background(FineSize, Laser, gcir::singleBeam);
    const FineSpectrum sample(FineSize, Laser, [&](double s) {
        return gcir::singleBeam(s) * std::pow(10.0, -0.5 * (gaussian(s, centres[0], 10) + gaussian(s, centres[1], 10)));
    });
    for (const Geometry& g : {Centred, OffCentre}) {
        const std::vector<double> backgroundIfg = scan(background, g);
        const std::vector<double> sampleIfg = scan(sample, g);
        // Loops over the window codes as ints, so the windows must be numbered without gaps from
        // HappGenzel to NortonBeerStrong.
        for (int apodization = nuvra::HappGenzel; apodization <= nuvra::NortonBeerStrong; ++apodization) {
            SCOPED_TRACE(testing::Message() << g.name << ", apodization " << apodization);
            // Zero fill 4 cuts the output step to a quarter, which gives the peak search a fine
            // grid.
            const Spectrum b = test::transform(backgroundIfg, 4, nuvra::Mertz, apodization);
            const Spectrum s = test::transform(sampleIfg, 4, nuvra::Mertz, apodization);
            ASSERT_EQ(b.result, 0);
            ASSERT_EQ(s.result, 0);
            const std::vector<double> a = test::absorbance(s, b);
            for (double centre : centres) {
                // The search covers ±8 output points around the grid point nearest the true
                // centre.
                const int i = s.index(centre);
                EXPECT_NEAR(s.wavenumber(test::peakIndex(a, i - 8, i + 8)), centre, 0.1);
            }
        }
    }
}

// The window by its textbook definition, u = path difference / the longest one.
double window(int apodization, double u) {
    // Each set of coefficients sums to 1 at u = 0, so every window is 1 at the ZPD. The default
    // branch serves NortonBeerStrong. At u = 1, q = 0, so the Norton-Beer windows end at their
    // constant term, for example 0.384093 for the weak one.
    const double c = std::cos(Pi * u);
    const double q = 1 - u * u;
    switch (apodization) {
    case nuvra::HappGenzel: return 0.54 + 0.46 * c;
    case nuvra::Boxcar: return 1;
    case nuvra::Triangular: return 1 - u;
    case nuvra::BlackmanHarris3: return 0.42323 + 0.49755 * c + 0.07922 * std::cos(2 * Pi * u);
    case nuvra::BlackmanHarris4:
        return 0.35875 + 0.48829 * c + 0.14128 * std::cos(2 * Pi * u) + 0.01168 * std::cos(3 * Pi * u);
    case nuvra::NortonBeerWeak: return 0.384093 - 0.087577 * q + 0.703484 * q * q;
    case nuvra::NortonBeerMedium: return 0.152442 - 0.136176 * q + 0.983734 * q * q;
    default: return 0.045335 + 0.554883 * q * q + 0.399782 * std::pow(q, 4);
    }
}

// The instrument line shape of a scan reaching `longest` samples from the ZPD, at
// d steps of the fine grid: dx (A(0) + 2 sum A(m / longest) cos(2 pi u m dx)),
// where u dx = d / FineSize.
std::vector<double> lineShape(int apodization, int longest, int reach) {
    // ils[d + reach] holds the line shape d fine steps from the line, for d from −reach to reach;
    // building it costs (2 reach + 1) × longest cosines.
    std::vector<double> ils(2 * static_cast<std::size_t>(reach) + 1);
    for (int d = -reach; d <= reach; ++d) {
        // The m = 0 term counts once and each m > 0 counts twice, folding the ±m samples of a
        // symmetric scan into one cosine.
        double sum = window(apodization, 0);
        for (int m = 1; m <= longest; ++m)
            sum += 2 * window(apodization, static_cast<double>(m) / longest) *
                   std::cos(2 * Pi * static_cast<double>(d) * m / FineSize);
        // Dividing by Laser is the dx factor, since one sample of path is 1 / Laser. Over a whole
        // fine period the cosines for m > 0 cancel, so the line shape times the fine step sums to
        // A(0) = 1.
        ils[static_cast<std::size_t>(d + reach)] = sum / Laser;
    }
    return ils;
}

// With a flat background the measured ratio is the true transmittance averaged under the window's
// line shape. Since that shape has unit area, the ratio is 1 minus the integral of (1 − T) times
// the line shape, and the absorbance must match −log10 of it within 0.002 over ±2 fwhm.
TEST(TransformPhysics, AbsorbanceIsTheTruthSeenThroughTheWindowsLineShape) {
    const double centre = 1500.4;
    const double fwhm = 12;
    const double peak = 0.8;
    auto transmittance = [&](double s) { return std::pow(10.0, -peak * gaussian(s, centre, fwhm)); };
    const FineSpectrum background(FineSize, Laser, test::flatBand);
    const FineSpectrum sample(FineSize, Laser, [&](double s) { return test::flatBand(s) * transmittance(s); });
    const double fine = Laser / FineSize;
    // Beyond 5 fwhm the Gaussian is 2^−100 of its peak, so the integral only spans ±bandReach fine
    // steps around the centre.
    const int bandReach = static_cast<int>(5 * fwhm / fine);
    // Output points lie within 2 fwhm of the centre, plus 32 fine steps of slack because the
    // outermost points may fall just beyond that. The line shape must reach bandReach +
    // outputReach so that k0 − k stays inside it.
    const int outputReach = static_cast<int>(2 * fwhm / fine) + 32;

    for (const Geometry& g : {Centred, OffCentre}) {
        const std::vector<double> backgroundIfg = scan(background, g);
        const std::vector<double> sampleIfg = scan(sample, g);
        // The window spans the longer side. Centred gives max(2048, 2047) = 2048; OffCentre rounds
        // 1300.3 to 1300 and gives max(1300, 2795) = 2795.
        const int zpd = static_cast<int>(std::lround(g.zpd));
        const int longest = std::max(zpd, g.points - 1 - zpd);
        for (int apodization = nuvra::HappGenzel; apodization <= nuvra::NortonBeerStrong; ++apodization) {
            SCOPED_TRACE(testing::Message() << g.name << ", apodization " << apodization);
            const Spectrum b = test::transform(backgroundIfg, 1, nuvra::Mertz, apodization);
            const Spectrum s = test::transform(sampleIfg, 1, nuvra::Mertz, apodization);
            ASSERT_EQ(s.result, 0);
            const std::vector<double> a = test::absorbance(s, b);
            const std::vector<double> ils = lineShape(apodization, longest, bandReach + outputReach);
            // The band centre and each output wavenumber are rounded to the fine grid, so k0 − k
            // indexes the line shape in whole fine steps.
            const int centreFine = static_cast<int>(std::lround(centre / fine));
            double worst = 0;
            for (int i = s.index(centre - 2 * fwhm); i <= s.index(centre + 2 * fwhm); ++i) {
                const int k0 = static_cast<int>(std::lround(s.wavenumber(i) / fine));
                double absorbed = 0; // the integral of (1 - T) times the line shape
                // A Riemann sum with step fine over the band's fine points.
                for (int k = centreFine - bandReach; k <= centreFine + bandReach; ++k)
                    absorbed += (1 - transmittance(k * fine)) * fine *
                                ils[static_cast<std::size_t>(k0 - k + bandReach + outputReach)];
                // a is −log10 of the measured ratio, so adding log10 of the predicted ratio leaves
                // only the error.
                worst = std::max(worst, std::fabs(a[static_cast<std::size_t>(i)] + std::log10(1 - absorbed)));
            }
            EXPECT_LE(worst, 0.002);
        }
    }
}

// The loaded library (built on one FFT backend), and the library's code called
// directly with each FFT backend of this build.
struct TransformPath {
    // Shown in each SCOPED_TRACE, so a failure names its path.
    std::string name;
    // Takes the interferogram, the zero fill, the phase and window codes, and the requested range;
    // returns the spectrum with its result code.
    std::function<Spectrum(const std::vector<double>& ifg, int zeroFill, int phase, int apodization, double first,
                           double last)>
        run;
};

// Calls nuvra::transform in this process with one backend. The spectrum is written back into the
// interferogram's buffer, so the buffer is at least MaxSpectrumPoints long even for short scans.
// count, first and last go in as the request and come back as the spectrum's size and range.
Spectrum transformWith(nuvra::FftBackend& fft, const std::vector<double>& ifg, int zeroFill, int phase,
                       int apodization, double first, double last) {
    std::vector<double> buffer(std::max<std::size_t>(ifg.size(), nuvra::MaxSpectrumPoints));
    std::copy(ifg.begin(), ifg.end(), buffer.begin());
    Spectrum s;
    int count = static_cast<int>(ifg.size());
    s.first = first;
    s.last = last;
    // One interferogram and sidedness 2, as the argument test accepts; 2 interferograms or
    // sidedness 1 are refused there. Fringes per sample is 1.0 and both reserved arguments are 0.
    const int one = 1;
    const int two = 2;
    s.result = nuvra::transform(buffer.data(), &count, zeroFill, phase, apodization, Laser, 1.0, &s.first, &s.last,
                                &one, &two, 0, 0, fft);
    // On failure values stays empty, so a test must check result before reading it.
    if (s.result == 0) s.values.assign(buffer.begin(), buffer.begin() + count);
    return s;
}

const std::vector<TransformPath>& transformPaths() {
    // Built once, on the first call, and shared by every test. The loaded library always comes
    // first, and the backend test uses it as its reference.
    static const std::vector<TransformPath> paths = [] {
        std::vector<TransformPath> all{{"library", [](const std::vector<double>& ifg, int zeroFill, int phase,
                                                      int apodization, double first, double last) {
                                            return test::transform(ifg, zeroFill, phase, apodization, first, last);
                                        }}};
        // Each direct path keeps a reference to its backend object, not a copy, so that object
        // must outlive the path list; all is only touched while the list is built.
        auto direct = [&all](const char* name, nuvra::FftBackend& fft) {
            all.push_back({name, [&fft](const std::vector<double>& ifg, int zeroFill, int phase, int apodization,
                                        double first, double last) {
                               return transformWith(fft, ifg, zeroFill, phase, apodization, first, last);
                           }});
        };
        // KissFFT is always added; pocketfft and FFTW join only when the build defines their
        // macros.
        direct("KissFFT", nuvra::kissBackend());
#if defined(NUVRA_HAVE_POCKETFFT)
        direct("pocketfft", nuvra::pocketBackend());
#endif
#if defined(NUVRA_HAVE_FFTW)
        direct("FFTW", nuvra::fftwBackend());
#endif
        return all;
    }();
    return paths;
}

// Every window is 1 at the ZPD, so a flat spectrum comes back at 1 under each (a
// wrong coefficient scales every spectrum taken with its window).
TEST(TransformPhysics, FlatSpectrumComesBackAtItsOwnScaleUnderEveryWindow) {
    const FineSpectrum spectrum(FineSize, Laser, test::flatBand);
    // 2047 and 8191 points with the ZPD in the middle give scans with 1023 or 4095 samples on each
    // side; the 4096-point case at ZPD 1300 has 1300 before and 2795 after.
    const struct {
        int points;
        double zpd;
        int zeroFill;
        std::vector<int> phases;
    } cases[] = {
        {2047, 1023, 1, {nuvra::Mertz, nuvra::Magnitude}},
        {2047, 1023, 8, {nuvra::Mertz, nuvra::Magnitude}},
        {8191, 4095, 1, {nuvra::Mertz, nuvra::Magnitude}},
        {8191, 4095, 2, {nuvra::Mertz, nuvra::Magnitude}},
        {4096, 1300, 2, {nuvra::Mertz}}, // one-sided beyond the double-sided part
    };
    for (const auto& c : cases) {
        const std::vector<double> ifg = gcir::interferogram(spectrum, c.points, c.zpd);
        for (const TransformPath& path : transformPaths()) {
            for (int phase : c.phases) {
                for (int apodization = nuvra::HappGenzel; apodization <= nuvra::NortonBeerStrong; ++apodization) {
                    SCOPED_TRACE(testing::Message() << path.name << ", " << c.points << " points, ZPD " << c.zpd
                                                    << ", zero fill " << c.zeroFill << ", phase " << phase
                                                    << ", apodization " << apodization);
                    // 500 to 4000 is requested, and only 1000 to 3500 is checked, clear of the
                    // range's edges.
                    const Spectrum s = path.run(ifg, c.zeroFill, phase, apodization, 500, 4000);
                    ASSERT_EQ(s.result, 0);
                    // The triangle's line shape has the slowest tails: about 0.1 % of
                    // it lies beyond the band's edges at 2047 points.
                    const double tolerance = apodization == nuvra::Triangular ? 2e-3 : 1e-3;
                    for (int i = s.index(1000); i <= s.index(3500); ++i)
                        ASSERT_NEAR(s.values[static_cast<std::size_t>(i)], 1.0, tolerance) << s.wavenumber(i);
                }
            }
        }
    }
}

// The weighted interferogram's even part at m samples from the ZPD, from the whole
// real spectrum 0 .. Nyquist (an inverse cosine transform, up to a constant factor).
double evenPart(const std::vector<double>& spectrum, int m) {
    // half + 1 values cover 0 to Nyquist, which is one half of a real, even transform of size 2
    // half.
    const std::size_t half = spectrum.size() - 1;
    const double size = 2.0 * static_cast<double>(half);
    // Bins 0 and half appear once; at m the Nyquist cosine is cos(π m) = (−1)^m.
    double sum = spectrum[0] + (m % 2 ? -1 : 1) * spectrum[half];
    // Every other bin counts twice, once more for its mirror image above Nyquist.
    for (std::size_t k = 1; k < half; ++k) sum += 2 * spectrum[k] * std::cos(2 * Pi * static_cast<double>(k) * m / size);
    return sum;
}

// The window the library applies, read back from the spectrum: at the ZPD, half-way
// and at the end of a symmetric scan, against the boxcar's transform of the same
// scan. A strong line at a low wavenumber keeps the interferogram large out to the
// ends.
TEST(TransformPhysics, EveryWindowHasItsTextbookValuesAtTheZpdHalfWayAndTheEnd) {
    constexpr int Reach = 1024; // samples on each side of the ZPD
    FineSpectrum spectrum(FineSize, Laser, test::flatBand);
    spectrum.values[64] += 100; // a period of Reach samples: -1 half-way, 1 at the end
    const std::vector<double> ifg = gcir::interferogram(spectrum, 2 * Reach + 1, Reach);
    // The range runs from 0 to Nyquist so that evenPart gets the whole real spectrum; the boxcar's
    // last is checked against Nyquist before any ratio is taken.
    const double nyquist = Laser / 2;
    for (const TransformPath& path : transformPaths()) {
        // RealPart on a zero-phase scan centred on a sample: under each window the even part is
        // the scan times the window, while the boxcar leaves the scan as it is, so the ratio at m
        // is the window's value at m / Reach.
        const Spectrum boxcar = path.run(ifg, 1, nuvra::RealPart, nuvra::Boxcar, 0, nyquist);
        ASSERT_EQ(boxcar.result, 0);
        ASSERT_NEAR(boxcar.last, nyquist, 1e-9);
        for (int apodization = nuvra::HappGenzel; apodization <= nuvra::NortonBeerStrong; ++apodization) {
            SCOPED_TRACE(testing::Message() << path.name << ", apodization " << apodization);
            const Spectrum s = path.run(ifg, 1, nuvra::RealPart, apodization, 0, nyquist);
            ASSERT_EQ(s.result, 0);
            // For HappGenzel the half-way value is 0.54 + 0.46 cos(π/2) = 0.54 and the end value
            // is 0.54 − 0.46 = 0.08. The strong line keeps the boxcar's even part far from zero at
            // both points.
            for (int m : {0, Reach / 2, Reach}) {
                EXPECT_NEAR(evenPart(s.values, m) / evenPart(boxcar.values, m),
                            window(apodization, static_cast<double>(m) / Reach), 1e-9)
                    << "at " << m << " samples from the ZPD";
            }
        }
    }
}

// The backends agree on the generator's scans (noise, phase and bands of a run).
TEST(TransformPhysics, EveryFftBackendGivesTheSameSpectrumOfGeneratedScans) {
    const struct {
        int points;
        int zeroFill;
    } cases[] = {{4096, 4}, {16384, 2}, {32768, 1}};
    for (const auto& c : cases) {
        gcir::RunSettings settings;
        settings.points = c.points;
        settings.elutions = {{gcir::findCompound("acetone"), 0.0, 5.0, 0.5}};
        const gcir::Generator generator(settings);
        // Scan 0 of a generated run whose only elution is acetone.
        const std::vector<double> ifg = generator.runScan(0);
        for (int phase : {nuvra::Mertz, nuvra::Magnitude, nuvra::RealPart}) {
            // The loaded library's spectrum is the reference; the loop below also checks that path
            // against itself.
            const Spectrum reference = transformPaths()[0].run(ifg, c.zeroFill, phase, nuvra::HappGenzel, 500, 4000);
            ASSERT_EQ(reference.result, 0);
            // Scaled to the reference's largest magnitude, so that rounding differences between
            // the backends' FFTs pass.
            const double tolerance = 1e-9 * test::maxAbs(reference.values);
            for (const TransformPath& path : transformPaths()) {
                SCOPED_TRACE(testing::Message() << path.name << ", " << c.points << " points, zero fill "
                                                << c.zeroFill << ", phase " << phase);
                const Spectrum s = path.run(ifg, c.zeroFill, phase, nuvra::HappGenzel, 500, 4000);
                ASSERT_EQ(s.result, 0);
                // The range ends must match exactly, since they must not depend on the backend.
                EXPECT_EQ(s.first, reference.first);
                EXPECT_EQ(s.last, reference.last);
                ASSERT_EQ(s.values.size(), reference.values.size());
                double worst = 0;
                for (std::size_t i = 0; i < s.values.size(); ++i)
                    worst = std::max(worst, std::fabs(s.values[i] - reference.values[i]));
                EXPECT_LE(worst, tolerance);
            }
        }
    }
}

TEST(TransformPhysics, MertzRecoversTheZeroPhaseSpectrumWhereTheRealPartFails) {
    const FineSpectrum spectrum(FineSize, Laser, gcir::singleBeam);
    // The truth comes from a zero-phase scan with the ZPD on sample 1300, whose real part needs no
    // correction.
    const Spectrum truth = test::transform(gcir::interferogram(spectrum, 4096, 1300), 1, nuvra::RealPart);
    // The same spectrum with the ZPD 0.3 sample off and a bent phase. Mertz must come within 0.5 %
    // of the truth's peak, and the plain real part must miss by more than 10 %, which shows the
    // bend is large enough to matter.
    const std::vector<double> bent = gcir::interferogram(spectrum, 4096, 1300.3, {0.8, 0.5});
    const Spectrum mertz = test::transform(bent, 1, nuvra::Mertz);
    const Spectrum raw = test::transform(bent, 1, nuvra::RealPart);
    double mertzError = 0;
    double rawError = 0;
    // All three spectra come from 4096 points with zero fill 1 and the same defaults, so truth's
    // indices fit each of them.
    for (int i = truth.index(700); i <= truth.index(4000); ++i) {
        const auto k = static_cast<std::size_t>(i);
        mertzError = std::max(mertzError, std::fabs(mertz.values[k] - truth.values[k]));
        rawError = std::max(rawError, std::fabs(raw.values[k] - truth.values[k]));
    }
    EXPECT_LT(mertzError, 0.005 * test::maxAbs(truth.values));
    EXPECT_GT(rawError, 0.1 * test::maxAbs(truth.values));
}

TEST(TransformPhysics, InvertedInterferogramGivesTheSameSpectrum) {
    const std::vector<double> ifg = scan(FineSpectrum(FineSize, Laser, gcir::singleBeam), OffCentre);
    // Mertz and Magnitude must not depend on the sign of the interferogram: the negated scan gives
    // the same values within 1e-9 of the peak.
    for (int phase : {nuvra::Mertz, nuvra::Magnitude}) {
        const Spectrum upright = test::transform(ifg, 1, phase);
        const Spectrum inverted = test::transform(negated(ifg), 1, phase);
        ASSERT_EQ(inverted.result, 0);
        ASSERT_EQ(inverted.values.size(), upright.values.size());
        for (std::size_t i = 0; i < upright.values.size(); ++i)
            ASSERT_NEAR(inverted.values[i], upright.values[i], 1e-9 * test::maxAbs(upright.values)) << "phase " << phase;
    }
}

TEST(TransformPhysics, ZeroFillOnlyInterpolatesBetweenTheUnfilledPoints) {
    const std::vector<double> ifg = scan(FineSpectrum(FineSize, Laser, gcir::singleBeam), OffCentre);
    const Spectrum plain = test::transform(ifg, 1);
    // Code 0 must give exactly the values of code 1.
    const Spectrum code0 = test::transform(ifg, 0);
    const Spectrum filled = test::transform(ifg, 16);
    ASSERT_EQ(filled.result, 0);
    EXPECT_EQ(code0.values, plain.values);
    // A fill of 16 divides the step by 16.
    EXPECT_NEAR(filled.step() * 16, plain.step(), 1e-9);
    const double tolerance = 1e-9 * test::maxAbs(plain.values);
    // Every unfilled point inside the filled range must land on a filled point within 1e-6 cm-1
    // and keep its value, so the fill only adds points in between.
    for (std::size_t i = 0; i < plain.values.size(); ++i) {
        const double wavenumber = plain.wavenumber(static_cast<double>(i));
        if (wavenumber < filled.first || wavenumber > filled.last) continue; // each range snaps to its own grid
        const int j = filled.index(wavenumber);
        ASSERT_NEAR(filled.wavenumber(j), wavenumber, 1e-6);
        ASSERT_NEAR(filled.values[static_cast<std::size_t>(j)], plain.values[i], tolerance) << i;
    }
}

TEST(TransformPhysics, LaserWavenumberScalesTheBandPositions) {
    const double lines[] = {1200.3, 3100.6};
    // Unit-height emission lines, not absorption bands, so the peak search runs on the spectrum
    // itself.
    const FineSpectrum spectrum(FineSize, Laser,
                                [&](double s) { return gaussian(s, lines[0], 8) + gaussian(s, lines[1], 8); });
    const std::vector<double> ifg = scan(spectrum, OffCentre);
    // Dividing the laser wavelength by factor multiplies the laser wavenumber, and the bands move
    // with it. At 1.05, 1200.3 shows at 1260.315 and 3100.6 at 3255.63.
    for (double factor : {1.0, 1.05, 0.9}) {
        const Spectrum s = test::transform(ifg, 4, nuvra::Mertz, nuvra::HappGenzel, 500, 4000,
                                           gcir::LaserWavelength / factor);
        ASSERT_EQ(s.result, 0);
        for (double line : lines) {
            const int i = s.index(line * factor);
            EXPECT_NEAR(s.wavenumber(test::peakIndex(s.values, i - 8, i + 8)), line * factor, 0.1) << factor;
        }
    }
}

// Capacity: the spectrum never runs past 32766 values, with less zero fill when
// needed, or the call fails and writes nothing.
TEST(TransformLibrary, SpectrumFitsThe32766PointBuffer) {
    const FineSpectrum spectrum(FineSize, Laser, gcir::singleBeam);
    // Set across and past the part the library may use; a guard that has changed afterwards shows
    // a write beyond max(points, MaxSpectrumPoints).
    const double guard = -1.25e300;
    // With 16384 points the FFT base is 16384, so fill f gives 16384 f / 2 + 1 points from 0 to
    // Nyquist: f = 2 gives 16385, and f = 4 would give 32769. The narrow 500 to 4000 range lets f
    // = 8 fit. 40000 points need a base of 65536, which is 32769 points even at f = 1.
    const struct {
        int points;
        int zeroFill;
        double first, last;
        int expectedCount; // 0: not checked
        int zeroFillUsed;  // 0: refused
    } cases[] = {
        {16384, 16, 0, 8000, 16385, 2},     // 4 would give 32769 points
        {32766, 16, 0, 8000, 16385, 1},
        {16384, 16, 500, 4000, 0, 8},       // the count follows from the grid
        {40000, 1, 0, 8000, 0, 0},          // 32769 points even without zero fill
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " points, zero fill " << c.zeroFill);
        // The ZPD sits at 40 % of the scan.
        const std::vector<double> ifg = gcir::interferogram(spectrum, c.points, c.points * 0.4);
        // Room for the larger of the scan and the spectrum, plus 16 guard values.
        std::vector<double> buffer(std::max(c.points, nuvra::MaxSpectrumPoints) + 16, guard);
        std::copy(ifg.begin(), ifg.end(), buffer.begin());
        int count = c.points;
        double first = c.first;
        double last = c.last;
        // The bridge's free function takes the laser wavelength, not its wavenumber, and puts the
        // phase and window codes after the range.
        const int rc = transformInterferogram(traceLog, buffer.data(), &count, c.zeroFill, gcir::LaserWavelength,
                                              &first, &last, nuvra::Mertz, nuvra::HappGenzel);
        // A refusal must leave the count, the range and every interferogram sample as they were.
        if (c.zeroFillUsed == 0) {
            EXPECT_EQ(rc, nuvra::TooManyPoints);
            EXPECT_EQ(count, c.points);
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
            EXPECT_TRUE(std::equal(ifg.begin(), ifg.end(), buffer.begin()));
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_LE(count, nuvra::MaxSpectrumPoints);
        if (c.expectedCount) {
            EXPECT_EQ(count, c.expectedCount);
        }
        // Holds for the accepted cases here, whose point counts are 16384 and 32766.
        const int base = c.points > 16384 ? 32768 : 16384; // the next power of two
        // The step is Laser divided by the zero-filled FFT size; for the first case that is Laser
        // / (2 × 16384).
        EXPECT_NEAR((last - first) / (count - 1), Laser / (c.zeroFillUsed * base), 1e-9);
        for (std::size_t i = std::max<std::size_t>(c.points, nuvra::MaxSpectrumPoints); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], guard) << i;
    }
}

// Calls the library's entry directly, so that every argument can be wrong.
struct EntryCall {
    // Sized MaxPoints + 1 so that even the too-many-points case only names samples inside the
    // vector.
    std::vector<double> buffer;
    // With these defaults the call is valid: a 256-point interferogram, no zero fill, Mertz,
    // HappGenzel, and 500 to 4000.
    int count = 256;
    int zeroFill = 1;
    int phaseCorrection = nuvra::Mertz;
    int apodization = nuvra::HappGenzel;
    double laser = Laser;
    double fringes = 1.0;
    double first = 500;
    double last = 4000;
    int interferograms = 1;
    int sidedness = 2;
    int reserved1 = 0;
    int reserved2 = 0;
    // Each flag passes nullptr in place of one pointer, so each null is tried on its own.
    bool nullBuffer = false, nullCount = false, nullFirst = false, nullLast = false;
    bool nullInterferograms = false, nullSidedness = false;

    // Only the first count samples hold the interferogram; the rest stay zero.
    EntryCall() : buffer(nuvra::MaxPoints + 1) {
        const std::vector<double> ifg =
            gcir::interferogram(FineSpectrum(FineSize, Laser, gcir::singleBeam), count, 100.2, {0.2, 0.3});
        std::copy(ifg.begin(), ifg.end(), buffer.begin());
    }
    int call(nuvra::Entry entry) {
        return entry(nullBuffer ? nullptr : buffer.data(), nullCount ? nullptr : &count, zeroFill, phaseCorrection,
                     apodization, laser, fringes, nullFirst ? nullptr : &first, nullLast ? nullptr : &last,
                     nullInterferograms ? nullptr : &interferograms, nullSidedness ? nullptr : &sidedness, reserved1,
                     reserved2);
    }
};

// Loads the library from the build's path and looks up its entry by ordinal and name; the caller
// asserts that the result is not null.
nuvra::Entry libraryEntry() {
    platform::Library* library = platform::libraryLoad(ZVK_TRANSFORM_LIBRARY);
    return reinterpret_cast<nuvra::Entry>(platform::librarySymbol(library, nuvra::EntryOrdinal, nuvra::EntryName));
}

TEST(TransformLibrary, RefusesEachBadArgumentWithItsCodeAndWritesNothing) {
    const nuvra::Entry entry = libraryEntry();
    ASSERT_NE(entry, nullptr);
    // Each case changes one field of an otherwise valid call. 63 points is refused while the
    // default 256 passes. Zero fill 3, 32 and −1 are refused, while 0, 1, 2, 4, 8 and 16 all
    // succeed elsewhere in this file.
    const struct {
        const char* what;
        int expected;
        void (*change)(EntryCall&);
    } cases[] = {
        {"valid", nuvra::Ok, [](EntryCall&) {}},
        {"fringes 2", nuvra::Ok, [](EntryCall& c) { c.fringes = 2; }},
        {"null buffer", nuvra::NullArgument, [](EntryCall& c) { c.nullBuffer = true; }},
        {"null count", nuvra::NullArgument, [](EntryCall& c) { c.nullCount = true; }},
        {"null first", nuvra::NullArgument, [](EntryCall& c) { c.nullFirst = true; }},
        {"null last", nuvra::NullArgument, [](EntryCall& c) { c.nullLast = true; }},
        {"null interferograms", nuvra::NullArgument, [](EntryCall& c) { c.nullInterferograms = true; }},
        {"null sidedness", nuvra::NullArgument, [](EntryCall& c) { c.nullSidedness = true; }},
        {"two interferograms", nuvra::BadInterferograms, [](EntryCall& c) { c.interferograms = 2; }},
        {"single-sided", nuvra::BadSidedness, [](EntryCall& c) { c.sidedness = 1; }},
        {"reserved 1", nuvra::BadReserved, [](EntryCall& c) { c.reserved1 = 1; }},
        {"reserved 2", nuvra::BadReserved, [](EntryCall& c) { c.reserved2 = -1; }},
        {"63 points", nuvra::BadPointCount, [](EntryCall& c) { c.count = 63; }},
        {"too many points", nuvra::BadPointCount, [](EntryCall& c) { c.count = nuvra::MaxPoints + 1; }},
        {"NaN sample", nuvra::BadSample, [](EntryCall& c) { c.buffer[200] = std::numeric_limits<double>::quiet_NaN(); }},
        {"infinite sample", nuvra::BadSample, [](EntryCall& c) { c.buffer[0] = -std::numeric_limits<double>::infinity(); }},
        {"huge sample", nuvra::BadSample, [](EntryCall& c) { c.buffer[9] = 1e101; }},
        {"flat", nuvra::NoSignal, [](EntryCall& c) { std::fill(c.buffer.begin(), c.buffer.end(), 0.25); }},
        {"laser 0", nuvra::BadLaser, [](EntryCall& c) { c.laser = 0; }},
        {"laser 1e6", nuvra::BadLaser, [](EntryCall& c) { c.laser = 1e6; }},
        {"laser NaN", nuvra::BadLaser, [](EntryCall& c) { c.laser = std::numeric_limits<double>::quiet_NaN(); }},
        {"fringes 0", nuvra::BadSampling, [](EntryCall& c) { c.fringes = 0; }},
        {"fringes infinite", nuvra::BadSampling, [](EntryCall& c) { c.fringes = std::numeric_limits<double>::infinity(); }},
        {"zero fill 3", nuvra::BadZeroFill, [](EntryCall& c) { c.zeroFill = 3; }},
        {"zero fill 32", nuvra::BadZeroFill, [](EntryCall& c) { c.zeroFill = 32; }},
        {"zero fill -1", nuvra::BadZeroFill, [](EntryCall& c) { c.zeroFill = -1; }},
        {"phase 3", nuvra::BadPhaseCorrection, [](EntryCall& c) { c.phaseCorrection = 3; }},
        {"phase -1", nuvra::BadPhaseCorrection, [](EntryCall& c) { c.phaseCorrection = -1; }},
        {"apodization 8", nuvra::BadApodization, [](EntryCall& c) { c.apodization = 8; }},
        {"apodization -1", nuvra::BadApodization, [](EntryCall& c) { c.apodization = -1; }},
        {"first NaN", nuvra::BadRange, [](EntryCall& c) { c.first = std::numeric_limits<double>::quiet_NaN(); }},
        {"last infinite", nuvra::BadRange, [](EntryCall& c) { c.last = std::numeric_limits<double>::infinity(); }},
        {"empty range", nuvra::BadRange, [](EntryCall& c) { c.last = c.first; }},
        {"reversed range", nuvra::BadRange, [](EntryCall& c) { std::swap(c.first, c.last); }},
        {"beyond Nyquist", nuvra::BadRange, [](EntryCall& c) { c.first = 9000, c.last = 1e300; }},
        {"below zero", nuvra::BadRange, [](EntryCall& c) { c.first = -1e300, c.last = -5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EntryCall call;
        c.change(call);
        // EntryCall copies by value, buffer included, so before holds every input as it was
        // passed.
        const EntryCall before = call;
        EXPECT_EQ(call.call(entry), c.expected);
        if (c.expected == nuvra::Ok) {
            // A success must yield a spectrum of more than two points.
            EXPECT_GT(call.count, 2);
            continue;
        }
        // Several cases put NaN into compared fields, and NaN never equals itself, so two NaNs
        // count as the same.
        auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        EXPECT_EQ(call.count, before.count);
        EXPECT_TRUE(same(call.first, before.first));
        EXPECT_TRUE(same(call.last, before.last));
        EXPECT_TRUE(std::equal(call.buffer.begin(), call.buffer.end(), before.buffer.begin(), same));
    }
}

TEST(TransformLibrary, TwoThreadsTransformAtTheSameTime) {
    const FineSpectrum spectrum(FineSize, Laser, gcir::singleBeam);
    // Two scans with different lengths and zero fills; each is transformed eight times on its own
    // thread.
    const std::vector<double> small = gcir::interferogram(spectrum, 3000, 1200.5, {0.2, 0.1});
    const std::vector<double> large = gcir::interferogram(spectrum, 6000, 2500.5, {0.2, 0.1});
    std::vector<Spectrum> fromSmall(8);
    std::vector<Spectrum> fromLarge(8);
    // Fresh sizes in a fresh process: both threads make their plans at once.
    std::thread a([&] {
        for (Spectrum& s : fromSmall) s = test::transform(small, 8, nuvra::Mertz);
    });
    std::thread b([&] {
        for (Spectrum& s : fromLarge) s = test::transform(large, 4, nuvra::Mertz);
    });
    a.join();
    b.join();
    // Run alone afterwards, each must match every threaded result exactly, with no tolerance.
    const Spectrum smallAlone = test::transform(small, 8, nuvra::Mertz);
    const Spectrum largeAlone = test::transform(large, 4, nuvra::Mertz);
    ASSERT_EQ(smallAlone.result, 0);
    for (const Spectrum& s : fromSmall) EXPECT_EQ(s.values, smallAlone.values);
    for (const Spectrum& s : fromLarge) EXPECT_EQ(s.values, largeAlone.values);
}

// The bridge's loading rules, with links of its own to other files.
class TransformBridgeTest : public ::testing::Test {
protected:
    // A 256-point interferogram with its ZPD on sample 100.
    TransformBridgeTest() : ifg(gcir::interferogram(FineSpectrum(FineSize, Laser, gcir::singleBeam), 256, 100)) {}
    // count, first and last are fresh for each call, so a repeated call makes the same request: no
    // zero fill, with codes 0 for phase and window.
    int call(TransformLibraryLink& link, double* buffer) {
        int count = 256;
        double first = 500;
        double last = 4000;
        return link.transformInterferogram(traceLog, buffer, &count, 1, gcir::LaserWavelength, &first, &last, 0, 0);
    }
    // A temporary folder that each link is given as its base folder.
    test::TempDir dir;
    std::vector<double> ifg;
};

TEST_F(TransformBridgeTest, FailedLoadIsTriedAgainOnTheNextCall) {
    // The link is made while no file of that name exists in the folder.
    TransformLibraryLink link(dir.path().c_str(), "libtransform_later.so");
    test::DebugCapture trace;
    std::vector<double> buffer(nuvra::MaxSpectrumPoints);
    std::copy(ifg.begin(), ifg.end(), buffer.begin());
    // A load failure returns a code of its own, neither success nor the −1 of a missing entry.
    const int missing = call(link, buffer.data());
    EXPECT_NE(missing, 0);
    EXPECT_NE(missing, -1);
    EXPECT_TRUE(trace.contains("transformInterferogram: LoadLibrary libtransform_later.so FAILED"));

    // Once the library exists, the next call loads it, so the failed load was not remembered.
    std::filesystem::copy_file(ZVK_TRANSFORM_LIBRARY, dir.file("libtransform_later.so"));
    EXPECT_EQ(call(link, buffer.data()), 0);
    // With the library loaded, a null buffer gets the bridge's PointerError.
    EXPECT_EQ(call(link, nullptr), PointerError);
}

#ifndef _WIN32
// Installed, the library is the driver's private plugin in zvkinstrument/ below the
// driver's folder.
TEST_F(TransformBridgeTest, LibraryInThePrivateFolderBelowIsFound) {
    std::filesystem::create_directory(dir.file("zvkinstrument"));
    std::filesystem::copy_file(ZVK_TRANSFORM_LIBRARY, dir.file("zvkinstrument/libtransform_private.so"));
    // The base folder itself holds no copy, so only the one in zvkinstrument can be loaded.
    TransformLibraryLink link(dir.path().c_str(), "libtransform_private.so");
    std::vector<double> buffer(nuvra::MaxSpectrumPoints);
    std::copy(ifg.begin(), ifg.end(), buffer.begin());
    EXPECT_EQ(call(link, buffer.data()), 0);
}
#endif

TEST_F(TransformBridgeTest, MissingEntryIsNotLookedUpAgain) {
    // A library that loads but has no transform entry: on Windows this very program,
    // found in the application's folder, which exports nothing.
#ifdef _WIN32
    TransformLibraryLink link(dir.path().c_str(), "zvk_tests.exe");
#else
    TransformLibraryLink link(dir.path().c_str(), "libm.so.6");
#endif
    std::vector<double> buffer(nuvra::MaxSpectrumPoints);
    // The first call reports the missing entry with a code other than 0 and −1.
    const int first = call(link, buffer.data());
    EXPECT_NE(first, 0);
    EXPECT_NE(first, -1);
    // Later calls return −1, even with a null buffer, so the remembered missing entry is reported
    // before the buffer check that would give PointerError.
    EXPECT_EQ(call(link, buffer.data()), -1);
    EXPECT_EQ(call(link, nullptr), -1);
}

TEST(TransformBridge, NullBufferIsRefusedBeforeTheLibrarySeesIt) {
    int count = 256;
    double first = 500;
    double last = 4000;
    // With no link given, the free function refuses the null buffer itself and leaves count at
    // 256.
    EXPECT_EQ(transformInterferogram(traceLog, nullptr, &count, 1, gcir::LaserWavelength, &first, &last, 0, 0),
              PointerError);
    EXPECT_EQ(count, 256);
}

} // namespace
} // namespace zvk
