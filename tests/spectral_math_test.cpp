/*
 * Checks the in-place spectral helpers through tables of cases. Each call writes its results over
 * the first array it gets and returns that pointer; with a null input it returns nullptr and
 * writes nothing. The tests pin the 1e-10 guards on ratios and absorbance, the tie and NaN rules
 * of the peak search, and that only the first `count` elements are read or written, with zero or
 * negative counts changing nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "processing/spectral_math.h"

namespace zvk {
namespace {

// Primes the outputs: an output the call fails to write stays NaN, which equals nothing under
// EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Arrays of exactly `count` elements on the heap, so that a read or write past
// them is caught by the address sanitizer.
TEST(SpectralMath, RatioGuardsAgainstMissingLight) {
    // The 1e-10 guard admits values equal to it, so 1e-10 / 2 gives 5e-11. At 9.9e-11 on either
    // side the result is 0 instead of a quotient.
    const struct {
        double sample, reference, expected;
    } cases[] = {
        {1.0, 0.0, 0.0},          // no reference light
        {1e-10, 2.0, 5e-11},      // sample exactly at the guard: divided
        {9.9e-11, 2.0, 0.0},      // below it
        {3e-10, 1e-10, 3.0},      // reference exactly at the guard: divided
        {3.0, 9.9e-11, 0.0},      // below it
        {-3.0, 2.0, 0.0},         // negative sample
        {3.0, -2.0, 0.0},         // negative reference
        {3.0, 1.5, 2.0},
    };
    std::vector<double> sample, reference;
    for (const auto& c : cases) {
        sample.push_back(c.sample);
        reference.push_back(c.reference);
    }
    EXPECT_EQ(ratioSpectra(sample.data(), reference.data(), static_cast<int>(sample.size())), sample.data());
    for (std::size_t i = 0; i < sample.size(); ++i) EXPECT_DOUBLE_EQ(sample[i], cases[i].expected) << i;

    // With either input null the call returns nullptr.
    EXPECT_EQ(ratioSpectra(nullptr, reference.data(), 3), nullptr);
    EXPECT_EQ(ratioSpectra(sample.data(), nullptr, 3), nullptr);
    EXPECT_DOUBLE_EQ(sample[7], 2.0); // untouched
}

TEST(SpectralMath, AbsorbanceOfRatios) {
    // Absorbance is -log10 of the ratio, and ratios at or below 1e-10 give 0. Unlike the ratio
    // guard, this one excludes 1e-10 itself. Just above it, -log10(1.01e-10) = 10 - 0.0043214 =
    // 9.9956786.
    const struct {
        double ratio, expected;
    } cases[] = {
        {1.0, 0.0}, {0.1, 1.0}, {1e-10, 0.0}, {0.0, 0.0}, {-1.0, 0.0}, {2.0, -std::log10(2.0)}, {1.01e-10, 9.9956786},
    };
    std::vector<double> values;
    for (const auto& c : cases) values.push_back(c.ratio);
    EXPECT_EQ(toAbsorbance(values.data(), static_cast<int>(values.size())), values.data());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], cases[i].expected, 1e-7) << i;
    EXPECT_EQ(toAbsorbance(nullptr, 3), nullptr);
}

TEST(SpectralMath, OnlyCountElementsAreTouched) {
    std::vector<double> sample = {4.0, 4.0, 4.0};
    const std::vector<double> reference = {2.0, 2.0, 2.0};
    // Count 2 divides only the first two samples, giving {2, 2, 4}. Absorbance with count 1 then
    // turns only the first into -log10(2).
    ratioSpectra(sample.data(), reference.data(), 2);
    toAbsorbance(sample.data(), 1);
    EXPECT_EQ(sample, (std::vector<double>{-std::log10(2.0), 2.0, 4.0}));
    ratioSpectra(sample.data(), reference.data(), 0);
    toAbsorbance(sample.data(), -5);
    EXPECT_EQ(sample, (std::vector<double>{-std::log10(2.0), 2.0, 4.0}));
}

// -5 and 5 tie on magnitude and the first index, 1, wins. NaN values are skipped, so all-NaN input
// finds nothing, and -0.0 ties 0.0 at index 0.
TEST(SpectralMath, LargestMagnitudeFirstOnTies) {
    const struct {
        std::vector<double> values;
        int expected;
    } cases[] = {
        {{3, -5, 5}, 1},
        {{}, -1},
        {{NaN, NaN}, -1},
        {{NaN, -2, 1}, 1},
        {{0.0}, 0},
        {{-0.0, 0.0}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(findMaxAbsIndex(c.values.data(), static_cast<int>(c.values.size())), c.expected);
    const std::vector<double> longer = {1, 2, 3, 100};
    // Count 3 keeps the search off the 100 at index 3.
    EXPECT_EQ(findMaxAbsIndex(longer.data(), 3), 2);
    EXPECT_EQ(findMaxAbsIndex(nullptr, 3), -1);
    const double one = 1.0;
    EXPECT_EQ(findMaxAbsIndex(&one, -1), -1);
}

TEST(SpectralMath, MinMaxKeepsAMagnitudeAsTheMaximum) {
    const struct {
        std::vector<double> values;
        double max, min;
        int index;
    } cases[] = {
        {{1, 4, -2, 4}, 4, -2, 1},
        {{-5, -3, -4}, 3, -5, 1},    // -3 beats -5 and is stored as 3
        {{-5, -3, 2, 2.5}, 3, -5, 1}, // later values are compared with the magnitude
        {{7}, 7, 7, 0},
        {{-7}, -7, -7, 0},
    };
    for (const auto& c : cases) {
        double max = NaN, min = NaN;
        // -2 is neither an index nor -1, so a missing write shows.
        int index = -2;
        findMinMax(c.values.data(), static_cast<int>(c.values.size()), &max, &min, &index);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(index, c.index);
    }
}

TEST(SpectralMath, MinMaxOfNothingReadsNothing) {
    double max = NaN, min = NaN;
    int index = 5;
    // Null data with a positive count writes zeros and index -1 without reading anything.
    findMinMax(nullptr, 3, &max, &min, &index);
    EXPECT_EQ(max, 0.0);
    EXPECT_EQ(min, 0.0);
    EXPECT_EQ(index, -1);
    std::vector<double> none;
    findMinMax(none.data(), 0, &max, &min, &index);
    EXPECT_EQ(index, -1);
    const std::vector<double> one = {2.0};
    findMinMax(one.data(), 1, nullptr, nullptr, nullptr); // null outputs are skipped
}

} // namespace
} // namespace zvk
