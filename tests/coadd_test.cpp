#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "acquisition/coadd.h"

namespace zvk {
namespace {

// The shifted add over scans long enough for the vector code, with the sum starting
// at every offset from a cache-line boundary (the vector code begins and ends one
// sample at a time until its stores line up), against the rule sample by sample:
// every stated entry takes exactly double(sum) + double(sample), rounded once, and
// no entry outside the stated range changes.
TEST(AddShifted, MatchesTheRuleSampleBySampleAtEveryLengthShiftAndAlignment) {
    std::mt19937 random(21);
    const int lengths[] = {0, 1, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200, 4099};
    const double guard = -0.25; // never the sum of an entry in range
    for (int points : lengths)
        for (int shift = -2; shift <= 2; ++shift)
            for (int offset = 0; offset < 8; ++offset) {
                SCOPED_TRACE(testing::Message() << points << " points, shift " << shift << ", offset " << offset);
                std::vector<int32_t> scan(points);
                for (int32_t& v : scan) v = static_cast<int32_t>(random());
                if (points > 2) {
                    scan[0] = INT_MIN;
                    scan[points - 1] = INT_MAX;
                }
                // Large and fractional sums, so that each addition rounds.
                std::vector<double> buffer(points + 16, guard);
                double* sum = buffer.data() + offset;
                for (int i = 0; i < points; ++i)
                    sum[i] = (random() % 2 ? 1.0e16 : 0.1) * static_cast<double>(static_cast<int32_t>(random()));
                std::vector<double> expected(buffer);
                double* want = expected.data() + offset;
                if (shift >= 0)
                    for (int i = shift; i < points; ++i) want[i] = sum[i] + static_cast<double>(scan[i - shift]);
                else
                    for (int i = -shift; i < points + shift; ++i)
                        want[i] = sum[i] + static_cast<double>(scan[i - shift]);

                addShifted(sum, scan.data(), points, shift);
                ASSERT_EQ(buffer, expected);
            }
}

} // namespace
} // namespace zvk
