// The synthetic GC-IR data: what the transform, the absorbance and the
// Gram-Schmidt chromatogram make of it, and its files in the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "gcir_synthesis.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"
#include "nuvra.h"
#include "processing/gramm_schmidt.h"
#include "processing/spectral_math.h"
#include "support/spectra.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using namespace gcir;
using test::Spectrum;

RunSettings settingsWith(int points, std::vector<Elution> elutions = {}) {
    RunSettings s;
    s.points = points;
    s.scanPeriod = 1.0;
    s.elutions = std::move(elutions);
    return s;
}

// Averages background scans first to first + count − 1. The first scan starts the sum, so count
// must be at least 1. For example, average(g, 4, 4) averages scans 4 to 7.
std::vector<double> average(const Generator& g, int first, int count) {
    std::vector<double> sum = g.backgroundScan(first);
    for (int i = first + 1; i < first + count; ++i) {
        const std::vector<double> scan = g.backgroundScan(i);
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += scan[k];
    }
    for (double& v : sum) v /= count;
    return sum;
}

// Root mean square of the values, used as the measured size of the noise.
double rms(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s / v.size());
}

// Equal settings give equal scans. A new seed or a new scan index changes only the noise.
TEST(GcirData, SameSeedGivesTheSameScans) {
    const RunSettings s = settingsWith(2048, {{findCompound("acetone"), 5, 2, 0.5}});
    const Generator a(s), b(s);
    EXPECT_EQ(a.backgroundScan(3), b.backgroundScan(3));
    EXPECT_EQ(a.runScan(5), b.runScan(5));

    RunSettings other = s;
    other.seed = 2;
    const std::vector<double> first = a.backgroundScan(3);
    // Differences between a scan from another seed and the same scan, and between scans 3 and 4.
    for (const std::vector<double>& scan : {Generator(other).backgroundScan(3), a.backgroundScan(4)}) {
        std::vector<double> difference(first.size());
        for (std::size_t k = 0; k < first.size(); ++k) difference[k] = scan[k] - first[k];
        // Only the noise differs.
        EXPECT_NEAR(rms(difference), std::sqrt(2.0) * a.noiseVolts(), 0.1 * a.noiseVolts());
    }
}

TEST(GcirData, BackgroundIsAMidInfraredSingleBeam) {
    RunSettings s = settingsWith(4096);
    const Generator g(s);
    const std::vector<double> scan = g.backgroundScan(0);
    // The largest magnitude marks the centreburst that the generator reports as its zero path
    // difference.
    const int zpd = findMaxAbsIndex(scan.data(), s.points);
    EXPECT_NEAR(zpd, g.zpdIndex(), 1); // the phase tilts the centreburst
    EXPECT_NEAR(std::fabs(scan[static_cast<std::size_t>(zpd)]), s.peakVolts, 0.01);

    const Spectrum b = test::transform(scan, 1, nuvra::Mertz, nuvra::HappGenzel, 400, 6000);
    ASSERT_EQ(b.result, 0);
    const auto top = std::max_element(b.values.begin(), b.values.end());
    const double peak = *top;
    EXPECT_GT(b.wavenumber(static_cast<double>(top - b.values.begin())), 1000);
    EXPECT_LT(b.wavenumber(static_cast<double>(top - b.values.begin())), 2600);
    // The single beam keeps more than 3% of its maximum at 700 and 4000 cm⁻¹, and less than 1% at
    // 450 and 5800 cm⁻¹.
    for (double usable : {700.0, 4000.0}) EXPECT_GT(b.values[static_cast<std::size_t>(b.index(usable))], 0.03 * peak);
    for (double outside : {450.0, 5800.0}) EXPECT_LT(b.values[static_cast<std::size_t>(b.index(outside))], 0.01 * peak);
}

TEST(GcirData, NoiseGivesTheChosenSignalToNoiseRatio) {
    RunSettings s = settingsWith(4096);
    s.snr = 1000;
    const Generator g(s);
    const Spectrum a = test::transform(g.backgroundScan(0), 1, nuvra::Mertz, nuvra::Boxcar, 400, 6000);
    const Spectrum b = test::transform(g.backgroundScan(1), 1, nuvra::Mertz, nuvra::Boxcar, 400, 6000);
    const int top = static_cast<int>(std::max_element(a.values.begin(), a.values.end()) - a.values.begin());
    // Noise of one scan relative to the single beam's maximum, from the difference of two.
    std::vector<double> difference;
    // A window of ±50 points around the single beam's maximum, where the signal is strong.
    for (int i = top - 50; i <= top + 50; ++i)
        difference.push_back((a.values[static_cast<std::size_t>(i)] - b.values[static_cast<std::size_t>(i)]) /
                             a.values[static_cast<std::size_t>(top)]);
    // Dividing the difference RMS by √2 gives one scan's noise. Its inverse is the measured ratio,
    // which must lie within 0.6 to 1.6 times s.snr.
    const double measured = 1 / (rms(difference) / std::sqrt(2.0));
    EXPECT_GT(measured, 0.6 * s.snr);
    EXPECT_LT(measured, 1.6 * s.snr);
}

TEST(GcirData, CompoundAbsorbsAtItsBandsWhileItElutes) {
    const Generator g(settingsWith(4096, {{findCompound("acetone"), 30, 2, 0.5}}));
    // Sixteen averaged background scans give a reference with a quarter of the noise of one scan.
    const Spectrum background = test::transform(average(g, 0, 16), 1);
    const Spectrum top = test::transform(g.runScan(30), 1);
    const Spectrum before = test::transform(g.runScan(0), 1);
    const std::vector<double> a = test::absorbance(top, background);
    const struct {
        double centre, absorbance;
    } bands[] = {{1731, 0.5}, {1216, 0.75 * 0.5}, {1364, 0.55 * 0.5}};
    for (const auto& band : bands) {
        const int i = top.index(band.centre);
        const double peak = test::peakIndex(a, i - 4, i + 4);
        EXPECT_NEAR(top.wavenumber(peak), band.centre, 2.0);
        // The tolerance is 5% plus 0.01. For the 1216 band that is 0.375 ± 0.02875.
        EXPECT_NEAR(a[static_cast<std::size_t>(std::lround(peak))], band.absorbance, 0.05 * band.absorbance + 0.01);
        // Scan 0 is 30 scans before the elution peak, so no band should show there.
        EXPECT_LT(std::fabs(test::absorbance(before, background)[static_cast<std::size_t>(i)]), 0.01);
    }
}

TEST(GcirData, GramSchmidtChromatogramPeaksAtTheRetentionTimes) {
    const Generator g(settingsWith(2048, {{findCompound("acetone"), 30, 2, 0.3}, {findCompound("toluene"), 70, 3, 0.3}}));
    auto gs = std::make_unique<GrammSchmidt>();
    // Six basis files, each averaging four consecutive background scans: 0–3, 4–7 and so on up to
    // 20–23.
    for (int file = 0; file < 6; ++file) gs->addBasisInterferogram(average(g, 4 * file, 4).data(), 2048);
    gs->calculateBasis();
    const int zpd = findMaxAbsIndex(g.runScan(0).data(), 2048);
    std::vector<double> chromatogram;
    // Point i has time i × 1000 ms, so the last elapsed time is 99 × 1000.
    for (int i = 0; i < 100; ++i) chromatogram.push_back(gs->addChromatogramPoint(g.runScan(i).data(), 2048, i * 1000.0, zpd));

    auto argmax = [&](int from, int to) {
        return static_cast<int>(std::max_element(chromatogram.begin() + from, chromatogram.begin() + to) - chromatogram.begin());
    };
    EXPECT_NEAR(argmax(15, 50), 30, 1);
    EXPECT_NEAR(argmax(50, 95), 70, 1);
    // The first 15 points are taken as baseline, since they come before either elution.
    const double baseline = *std::max_element(chromatogram.begin(), chromatogram.begin() + 15);
    EXPECT_LT(baseline, 0.2 * chromatogram[30]);
    EXPECT_LT(baseline, 0.2 * chromatogram[70]);
    EXPECT_EQ(gs->elapsedTime(-1), 99000.0);
}

TEST(GcirData, FilesPlayBackInTheSimulatorAtItsScale) {
    const Generator g(settingsWith(2048));
    test::TempDir dir;
    const std::wstring path = dir.wpath() + L"/background.spc";
    ASSERT_EQ(writeScanFile(path.c_str(), 3, 0.25, [&](int i) { return g.backgroundScan(i); }), 0);

    ZVKSimulator simulator(std::make_shared<Log>());
    simulator.SetSimulatorDataFile(path.c_str());
    simulator.SetSimulatorSampleTime(0);
    // Static because an array of MaxScanSamples ints is large for the stack.
    static int samples[MaxScanSamples];
    for (int i = 0; i < 3; ++i) {
        int count = 0;
        double timestamp = 0;
        ASSERT_EQ(simulator.GetData(samples, &count, &timestamp), 0);
        ASSERT_EQ(count, 2048);
        const std::vector<double> volts = g.backgroundScan(i);
        for (int k = 0; k < count; k += 97) // a float's rounding, then truncation to counts
            EXPECT_NEAR(samples[k], volts[static_cast<std::size_t>(k)] * 16777216.0 / 3.0, 2.0) << i << " " << k;
    }
}

} // namespace
} // namespace zvk
