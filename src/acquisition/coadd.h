// Coadding: finding a scan's zero path difference and adding it, aligned on the
// run's reference scan, into the file's sum. Functions over buffers only.
#pragma once

#include <cstdint>

namespace zvk {

// Index of the sample of largest magnitude, the earliest on ties; 0 for fewer than
// two samples.
int findZpd(const int32_t* samples, int count);

// The displacement of `scan` against `reference` around the reference's ZPD: five
// positions, -2 to +2 samples, scored against five reference samples; ties keep
// the lower. Positive: the scan is early.
int scanShift(const int32_t* reference, int referencePoints, int referenceZpd, const int32_t* scan, int count);

// A file's sum of scans, each displaced by its shift, over two buffers of
// MaxScanSamples entries: the double sum the file is made of, and a 32-bit integer
// sum that takes the scans as they come, so that a scan's add reads and writes half
// the bytes. The integer sum moves into the double sum (a fold) before it could
// overflow and whenever the double sum is asked for.
//
// Samples are integers, and sums of integers up to 2^53 in magnitude are exact in
// double, so the double sum is the same to the bit as adding every scan into it
// one by one. Once the file's scans could reach past 2^53, each scan is folded on
// its own, rounded just as that one-by-one sum rounds it.
class CoaddSum {
public:
    CoaddSum(double* sum, int32_t* partial) : sum_(sum), partial_(partial) {}

    // Both buffers zero, whole: a file's start.
    void clear();

    // Adds `scan`, displaced by `shift`, into the first `points` entries: an early
    // scan (shift > 0) from entry shift to points - 1, entry i taking
    // scan[i - shift]; a late one (shift = -s) from entry s to points - s - 1, entry
    // i taking scan[i + s].
    void add(const int32_t* scan, int points, int shift);

    // The double sum of every scan added since the file's start, until the next add
    // or clear.
    double* sum();

private:
    void fold();

    double* const sum_;
    int32_t* const partial_;
    int partialPoints_ = 0;      // the integer sum is zero from here on
    uint64_t partialBound_ = 0;  // at least the magnitude of every integer sum
    uint64_t fileBound_ = 0;     // the same for the whole file's sum
};

} // namespace zvk
