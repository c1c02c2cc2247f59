#include "acquisition/coadd.h"

#include <algorithm>
#include <cstdlib>

namespace zvk {

namespace {

constexpr int CorrelationWidth = 5;
// Scans are walked in blocks of this many samples: loops of a fixed length become
// vector code even at -O2; the samples after the last whole block go one by one.
constexpr int Block = 64;

// Where the loader can pick a function by processor (ELF on x86-64), the two loops
// over whole scans also come as 256-bit vector code for processors that have it.
// Not under ThreadSanitizer, whose run time is not up yet when the loader picks.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define ZVK_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZVK_WIDE_VECTOR_CLONES
#endif

// |v| without overflow for the most negative sample.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// The first whole block of the `whole` samples whose largest magnitude beats every
// block before it.
ZVK_WIDE_VECTOR_CLONES int blockOfLargest(const int32_t* samples, int whole) {
    int from = 0;
    uint32_t largest = 0;
    for (int b = 0; b < whole; b += Block) {
        uint32_t m = 0;
        for (int j = 0; j < Block; ++j) m = std::max(m, magnitude(samples[b + j]));
        if (m > largest) {
            largest = m;
            from = b;
        }
    }
    return from;
}

// to[i] += from[i] for i < n.
ZVK_WIDE_VECTOR_CLONES void addSamples(double* __restrict to, const int32_t* __restrict from, int n) {
    const int whole = n - n % Block;
    for (int b = 0; b < whole; b += Block)
        for (int j = 0; j < Block; ++j) to[b + j] += from[b + j];
    for (int i = whole; i < n; ++i) to[i] += from[i];
}

// Sample i of the n in `values`, or 0 outside them: the correlation window reaches
// past the ends of a scan whose ZPD lies within four samples of either end.
double sampleAt(const int32_t* values, int n, int i) {
    return i >= 0 && i < n ? static_cast<double>(values[i]) : 0.0;
}

} // namespace

int findZpd(const int32_t* samples, int count) {
    // The block found holds the earliest largest sample of all whole blocks, so the
    // sample-by-sample rule needs only that block and the samples after them.
    const int whole = count - count % Block;
    const int from = blockOfLargest(samples, whole);
    int zpd = 0;
    uint32_t best = 0;
    bool first = true;
    auto consider = [&](int i) {
        const uint32_t m = magnitude(samples[i]);
        if (first || m > best) {
            best = m;
            zpd = i;
            first = false;
        }
    };
    for (int i = from; i < std::min(from + Block, whole); ++i) consider(i);
    for (int i = whole; i < count; ++i) consider(i);
    return zpd;
}

int scanShift(const int32_t* reference, int referencePoints, int referenceZpd, const int32_t* scan, int count) {
    const int r = referenceZpd;
    double score[CorrelationWidth];
    int best = 0;
    for (int k = 0; k < CorrelationWidth; ++k) {
        double c = 0.0;
        for (int j = 0; j < CorrelationWidth; ++j)
            c += sampleAt(reference, referencePoints, r - 2 + j) * sampleAt(scan, count, r - 4 + k + j);
        score[k] = c;
        if (score[k] > score[best]) best = k;
    }
    return 2 - best;
}

void addShifted(double* sum, const int32_t* scan, int points, int shift) {
    if (shift == 0) {
        addSamples(sum, scan, points);
        return;
    }
    const int n = points - std::abs(shift);
    if (shift > 0) { // the scan is early: sum[i + shift] += scan[i], i from 0 to n - 1
        addSamples(sum + shift, scan, n);
    } else { // the scan is late: sum[i] += scan[i + s], i from s to n - 1
        const int s = -shift;
        addSamples(sum + s, scan + 2 * s, n - s);
    }
}

} // namespace zvk
