#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "acquisition/coadd.h"
#include "common/driver_codes.h"

namespace zvk {
namespace {

// The accumulation the coadd must equal: each sample of the stated range converted
// and added into the double sum, one scan after another.
void addOneByOne(double* sum, const int32_t* scan, int points, int shift) {
    if (shift >= 0)
        for (int i = shift; i < points; ++i) sum[i] += static_cast<double>(scan[i - shift]);
    else
        for (int i = -shift; i < points + shift; ++i) sum[i] += static_cast<double>(scan[i - shift]);
}

// A file's sum through CoaddSum, in buffers of its own with the double sum starting
// `offset` entries past a cache line, beside the one-by-one sum; the 8 entries on
// either side of each sum carry a guard value that must stay.
struct Sums {
    static constexpr double Guard = -0.25;
    explicit Sums(int offset)
        : coadded(MaxScanSamples + 32, Guard), expected(coadded), partial(MaxScanSamples),
          coadd(lineStart(coadded) + offset, partial.data()), oneByOne(lineStart(expected) + offset) {
        coadd.clear();
        std::fill(oneByOne, oneByOne + MaxScanSamples, 0.0);
    }
    // The first cache line's start at least 8 entries in.
    static double* lineStart(std::vector<double>& v) {
        return v.data() + 8 + (64 - reinterpret_cast<uintptr_t>(v.data() + 8) % 64) % 64 / sizeof(double);
    }
    void add(const int32_t* scan, int points, int shift) {
        coadd.add(scan, points, shift);
        addOneByOne(oneByOne, scan, points, shift);
    }
    // The first entry whose bits differ from the one-by-one sum's, from 8 before
    // the sum's start; -1 for none.
    int firstDifference() {
        const double* sum = coadd.sum();
        for (int i = -8; i < MaxScanSamples + 8; ++i)
            if (std::memcmp(&sum[i], &oneByOne[i], sizeof(double)) != 0) return i;
        return -1;
    }

    std::vector<double> coadded, expected;
    std::vector<int32_t> partial;
    CoaddSum coadd;
    double* oneByOne;
};

// Full-range samples, the extremes at both ends: every shift, the lengths around the
// vector code's blocks and every alignment of the double sum.
TEST(CoaddSum, EveryShiftLengthAndAlignmentAddsExactlyTheStatedRange) {
    std::mt19937 random(21);
    const int lengths[] = {0, 1, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200, 4099};
    for (int points : lengths)
        for (int shift = -2; shift <= 2; ++shift)
            for (int offset = 0; offset < 8; ++offset) {
                SCOPED_TRACE(testing::Message() << points << " points, shift " << shift << ", offset " << offset);
                Sums sums(offset);
                for (int s = 0; s < 3; ++s) {
                    std::vector<int32_t> scan(points);
                    for (int32_t& v : scan) v = static_cast<int32_t>(random());
                    if (points > 2) {
                        scan[0] = s == 1 ? INT_MAX : INT_MIN;
                        scan[points - 1] = s == 1 ? INT_MIN : INT_MAX;
                    }
                    sums.add(scan.data(), points, shift);
                }
                ASSERT_EQ(sums.firstDifference(), -1);
            }
}

// Many scans of one file, each shifted at random: integer sums that must fold
// before they overflow, reads of the sum in the middle of the file, scans shorter
// than the run's, and a sum that grows past 2^53, where the one-by-one sum rounds.
TEST(CoaddSum, ManyScansFoldWithoutOverflowOrRoundingOtherwiseThanOneByOne) {
    struct Case {
        const char* name;
        int points, scans;
        int32_t low, high; // the samples' range
        int readEvery;     // the sum read after every so many scans; 0: at the end
        bool shorter;      // every third scan has fewer points than the run's
    };
    const Case cases[] = {
        {"small samples, one fold at the end", 300, 500, -2000, 2000, 0, false},
        {"24-bit samples, folds on the way", 300, 2000, -(1 << 23), 1 << 23, 0, false},
        {"full-range samples, a fold at every scan", 300, 200, INT_MIN, INT_MAX, 0, false},
        {"extremes only", 70, 200, INT_MIN, INT_MIN + 1, 0, false},
        {"read in the middle", 300, 2000, -(1 << 23), 1 << 23, 77, false},
        {"scans shorter than the run", 300, 2000, -(1 << 23), 1 << 23, 500, true},
        // two scans to a fold, so that the integer sum would hold two where the
        // one-by-one sum rounds; every shift adds into the middle entry
        {"past 2^53", 5, (1 << 23) + 3000, (1 << 30) - 3000, (1 << 30) - 1, 0, false},
    };
    std::mt19937 random(53);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sums sums(3);
        std::uniform_int_distribution<int32_t> sample(c.low, c.high);
        std::vector<int32_t> scan(c.points);
        for (int s = 0; s < c.scans; ++s) {
            for (int32_t& v : scan) v = sample(random);
            const int points = c.shorter && s % 3 == 0 ? c.points - 1 - static_cast<int>(random() % 50) : c.points;
            sums.add(scan.data(), points, static_cast<int>(random() % 5) - 2);
            if (c.readEvery > 0 && s % c.readEvery == 0) {
                ASSERT_EQ(sums.firstDifference(), -1) << "scan " << s;
            }
        }
        ASSERT_EQ(sums.firstDifference(), -1);
    }
}

} // namespace
} // namespace zvk
