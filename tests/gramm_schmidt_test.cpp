/*
 * Checks GrammSchmidt, which builds a basis from background interferograms and gives each sample
 * the norm of what the basis cannot explain, taken over a segment at a fixed distance from the
 * peak. The call order is: addBasisInterferogram for each background, then calculateBasis, then
 * residualNorm or addChromatogramPoint. Only reset clears the collected vectors, the basis and the
 * stored chromatogram, and it keeps the settings. The tests use synthetic interferograms with a
 * known peak, so the read points, failure cases and storage limits can be traced exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "processing/gramm_schmidt.h"

namespace zvk {
namespace {

// Every synthetic interferogram has this many points, with its peak at index 500 unless given
// another.
constexpr int Points = 1024;
constexpr int Peak = 500;

// An interferogram with its largest magnitude at `peak` and, elsewhere, values
// that differ from one seed to the next.
std::vector<double> interferogram(int seed, int peak = Peak, int points = Points) {
    std::vector<double> v(static_cast<std::size_t>(points));
    // Small sinusoids whose frequency and phase depend on the seed, so different seeds give
    // independent backgrounds.
    for (int i = 0; i < points; ++i) v[static_cast<std::size_t>(i)] = 0.01 * std::sin(0.37 * i * (seed + 1) + seed);
    // Set after the loop so that the peak is the largest magnitude, where the peak search finds
    // it.
    v[static_cast<std::size_t>(peak)] = 1.0;
    return v;
}

class GrammSchmidtTest : public ::testing::Test {
protected:
    // Allocated on the heap because the object holds large arrays.
    GrammSchmidtTest() : gs(std::make_unique<GrammSchmidt>()) {}
    void collect(int count) {
        for (int k = 0; k < count; ++k) gs->addBasisInterferogram(interferogram(k).data(), Points);
    }
    // zpd defaults to the known peak. Passing 0 makes the object search for the peak.
    double residual(const std::vector<double>& v, int zpd = Peak) const {
        return gs->residualNorm(v.data(), static_cast<int>(v.size()), zpd);
    }
    std::unique_ptr<GrammSchmidt> gs; // large: two arrays of 32768 values
};

// The driver's object starts as a fresh one does (earlier tests in the process may
// have changed the driver's since).
TEST_F(GrammSchmidtTest, StartsWithTheDriversSettings) {
    // Offset 60 and length 100 give the segment of 60 to 159 points from the peak that the next
    // test checks.
    EXPECT_EQ(gs->offset, 60);
    EXPECT_EQ(gs->length, 100);
    EXPECT_EQ(gs->symmetry, 2);
    EXPECT_EQ(gs->numToCoadd, 5);
    EXPECT_EQ(gs->basisSize, 6);
    EXPECT_EQ(gs->capacity, 32768);
    EXPECT_EQ(gs->entries, 0);
}

// Adds 1e-3 at one index and checks whether the residual grows past 1.0. With symmetry 2, points
// on either side of the peak are read (peak − 159 to peak − 60 and peak + 60 to peak + 159). With
// symmetry 1, only the side after the peak is read.
TEST_F(GrammSchmidtTest, SegmentIsSixtyToOneHundredFiftyNinePointsEitherSideOfThePeak) {
    for (int symmetry : {2, 1}) {
        gs->reset();
        gs->symmetry = symmetry;
        collect(6);
        gs->calculateBasis();
        const struct {
            int index;
            bool mirrored, after;
        } cases[] = {
            {Peak - 160, false, false}, {Peak - 159, true, false}, {Peak - 60, true, false}, {Peak - 59, false, false},
            {Peak + 59, false, false},  {Peak + 60, true, true},   {Peak + 159, true, true}, {Peak + 160, false, false},
        };
        for (const auto& c : cases) {
            std::vector<double> v = interferogram(0);
            v[static_cast<std::size_t>(c.index)] += 1e-3;
            // For symmetry 1, `after` picks out only the points read past the peak.
            const bool read = symmetry == 2 ? c.mirrored : c.after;
            EXPECT_EQ(residual(v) > 1.0, read) << "symmetry " << symmetry << ", index " << c.index - Peak;
        }
    }
}

TEST_F(GrammSchmidtTest, WhatTheBackgroundsShareCancels) {
    collect(6);
    gs->calculateBasis();
    ASSERT_EQ(gs->basisRows(), 6);
    ASSERT_EQ(gs->basisColumns(), 100);
    std::vector<double> mix(Points);
    const std::vector<double> a = interferogram(1), b = interferogram(3), c = interferogram(4);
    // A linear combination of three basis backgrounds lies in their span, so its residual is near
    // 0.
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = 2 * a[i] - 0.5 * b[i] + c[i];
    const double scale = segmentScale * 0.01 * 10; // about the norm of a segment
    EXPECT_LT(residual(mix, 0), 1e-9 * scale);     // 0: the peak is searched

    std::vector<double> sample = interferogram(0);
    // A slow cosine that none of the backgrounds carries, so it survives the projection.
    for (int i = 0; i < Points; ++i) sample[static_cast<std::size_t>(i)] += 0.002 * std::cos(0.05 * i);
    EXPECT_GT(residual(sample), 1e-3 * scale);
}

TEST_F(GrammSchmidtTest, ResidualOfASmallCaseWorkedByHand) {
    // Offset 1, length 2: one basis segment (3, 4), the sample's segment (5, 0).
    // Its projection on (0.6, 0.8) is (1.8, 2.4), leaving (3.2, -2.4): norm 4.
    // The mirrored segment is the mean of the samples after and before the peak.
    const double u = 1 / segmentScale; // values are volts, segments counts
    const struct {
        int symmetry;
        std::vector<double> background, sample;
    } cases[] = {
        {1, {1, 3 * u, 4 * u, 0}, {1, 5 * u, 0, 9 * u}},
        {2, {4 * u, 2 * u, 1, 4 * u, 4 * u}, {0, 5 * u, 1, 5 * u, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symmetry);
        gs->reset();
        gs->offset = 1;
        gs->length = 2;
        gs->symmetry = c.symmetry;
        gs->addBasisInterferogram(c.background.data(), static_cast<int>(c.background.size()));
        gs->calculateBasis();
        // zpd 0 makes the object search for the peak. The returned value is also stored as the
        // first chromatogram point.
        EXPECT_NEAR(gs->addChromatogramPoint(c.sample.data(), static_cast<int>(c.sample.size()), 0.0, 0), 4.0, 1e-9);
        EXPECT_NEAR(gs->chromatogram[0], 4.0, 1e-9);
    }
}

// A segment of zeros, or a background given twice, makes the columns dependent and raises
// SingularException. Calling calculateBasis with nothing collected raises a runtime_error instead.
TEST_F(GrammSchmidtTest, DependentOrMissingColumnsThrowAndLeaveNoUsableBasis) {
    std::vector<double> zeroSegment(Points, 0.0);
    zeroSegment[Peak] = 1.0;
    const struct {
        const char* what;
        std::vector<std::vector<double>> backgrounds;
        bool singular;
    } cases[] = {
        {"zero segment", {interferogram(0), zeroSegment, interferogram(1)}, true},
        {"repeated background", {interferogram(0), interferogram(1), interferogram(0)}, true},
        {"none collected", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gs->reset();
        for (const auto& v : c.backgrounds) gs->addBasisInterferogram(v.data(), Points);
        if (c.singular)
            EXPECT_THROW(gs->calculateBasis(), SingularException);
        else
            EXPECT_THROW(gs->calculateBasis(), std::runtime_error);
        // No chromatogram from a failed basis: 0, with the file's time kept.
        EXPECT_EQ(gs->addChromatogramPoint(interferogram(5).data(), Points, 1000.0, Peak), 0.0);
        // The point still counts as an entry, with a value of 0.
        EXPECT_EQ(gs->entries, 1);
        EXPECT_THROW(gs->calculateBasis(), std::runtime_error); // only a reset starts over
    }
}

// A basis from 3 of the 6 wanted backgrounds still works. A collected background cancels out,
// while an uncollected one does not.
TEST_F(GrammSchmidtTest, StoppedBasisRunUsesTheColumnsItCollected) {
    collect(3); // of basisSize 6
    gs->calculateBasis();
    EXPECT_EQ(gs->basisRows(), 3);
    EXPECT_LT(residual(interferogram(2)), 1e-9 * segmentScale);
    EXPECT_GT(residual(interferogram(4)), 1e3);
}

TEST_F(GrammSchmidtTest, PeakTooCloseToAnEndIsNeverReadAround) {
    // Exactly sized arrays: a read outside them is caught by the address sanitizer.
    const struct {
        int peak;
        bool fits;
    } cases[] = {{158, false}, {159, true}, {Points - 160, true}, {Points - 159, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        gs->reset();
        const std::vector<double> background = interferogram(0, c.peak);
        gs->addBasisInterferogram(background.data(), Points);
        EXPECT_EQ(gs->vectorsCollected, c.fits ? 1 : 0);
    }
    gs->reset();
    collect(6);
    gs->calculateBasis();
    // Peaks too close to either end, one at the array size, and a negative one each give 0, but
    // each still adds an entry.
    for (int zpd : {158, Points - 159, Points, -3}) {
        EXPECT_EQ(gs->addChromatogramPoint(interferogram(7).data(), Points, 0.0, zpd), 0.0) << zpd;
    }
    EXPECT_EQ(gs->entries, 4);
}

// The basis keeps the segment it was built with. After the settings change, a perturbation at peak
// + 60 is still read, although the new settings would put it outside the segment.
TEST_F(GrammSchmidtTest, SettingsChangedAfterTheBasisKeepItsSegment) {
    collect(6);
    gs->calculateBasis();
    gs->offset = 10;
    gs->length = 50;
    EXPECT_LT(residual(interferogram(2)), 1e-9 * segmentScale);
    std::vector<double> v = interferogram(0);
    v[Peak + 60] += 1e-3;
    EXPECT_GT(residual(v), 1.0);
}

// 32770 points in all: the residual is returned every time, but storage stops at 32767 entries. So
// index 32766 holds the last stored time, and index 32767 stays 0.
TEST_F(GrammSchmidtTest, StoresAtMost32767ValuesButReturnsEveryOne) {
    collect(6);
    gs->calculateBasis();
    const std::vector<double> v = interferogram(9);
    const double value = residual(v);
    ASSERT_GT(value, 0.0);
    for (int i = 0; i < 32770; ++i)
        ASSERT_EQ(gs->addChromatogramPoint(v.data(), Points, 1000.0 * i, Peak), value) << i;
    EXPECT_EQ(gs->entries, 32767);
    EXPECT_EQ(gs->times[32766], 1000.0 * 32766);
    EXPECT_EQ(gs->chromatogram[32767], 0.0);
}

// elapsedTime(-1) gives the last time minus the first, and a valid index gives that point's time
// minus the first. An index past the entries, or −2, gives 0. The wall-clock start cancels in
// these differences.
TEST_F(GrammSchmidtTest, ChromatogramRunsOnUntilReset) {
    EXPECT_EQ(gs->elapsedTime(-1), 0.0);
    collect(6);
    gs->calculateBasis();
    const std::vector<double> v = interferogram(9);
    const double start = 6.3e13; // a wall-clock time in ms
    for (double t : {0.0, 60000.0, 90000.0}) gs->addChromatogramPoint(v.data(), Points, start + t, Peak);
    EXPECT_EQ(gs->elapsedTime(-1), 90000.0);
    EXPECT_EQ(gs->elapsedTime(1), 60000.0);
    EXPECT_EQ(gs->elapsedTime(3), 0.0);
    EXPECT_EQ(gs->elapsedTime(-2), 0.0);
    // A second collection run continues the chromatogram of the first.
    gs->addChromatogramPoint(v.data(), Points, start + 200000.0, Peak);
    EXPECT_EQ(gs->entries, 4);
    EXPECT_EQ(gs->elapsedTime(-1), 200000.0);

    // The changed settings must survive reset, which clears only the collected vectors, the basis
    // and the points.
    gs->offset = 70;
    gs->basisSize = 4;
    gs->reset();
    EXPECT_EQ(gs->entries, 0);
    EXPECT_EQ(gs->vectorsCollected, 0);
    EXPECT_EQ(gs->chromatogram[0], 0.0);
    EXPECT_EQ(gs->times[3], 0.0);
    EXPECT_EQ(gs->offset, 70);
    EXPECT_EQ(gs->basisSize, 4);
    EXPECT_EQ(gs->residualNorm(v.data(), Points, Peak), 0.0); // no basis any more
}

} // namespace
} // namespace zvk
