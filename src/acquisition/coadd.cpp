#include "acquisition/coadd.h"

#include <algorithm>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
#define ZVK_AVX512_ADD 1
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
ZVK_WIDE_VECTOR_CLONES void addBlocks(double* __restrict to, const int32_t* __restrict from, int n) {
    const int whole = n - n % Block;
    for (int b = 0; b < whole; b += Block)
        for (int j = 0; j < Block; ++j) to[b + j] += from[b + j];
    for (int i = whole; i < n; ++i) to[i] += from[i];
}

#ifdef ZVK_AVX512_ADD
// to[i] += from[i] for i < 8 * eights, `to` on a 64-byte boundary: each step loads
// eight samples (half a cache line at most, converted straight from memory) and
// stores a whole line of the sum. At 4096 points this takes about half the time of
// the compiler's vector code for the same loop, which loads 16 samples and splits
// them, and whose stores cross cache lines whenever a shifted scan starts the sum
// off a boundary.
__attribute__((target("avx512f"))) void addEights512(double* __restrict to, const int32_t* __restrict from,
                                                      int eights) {
    for (int k = 0; k < eights; ++k, to += 8, from += 8) {
        // The zero-masking form of the conversion (all lanes kept): the plain one
        // trips a false uninitialized-value warning in GCC 12.
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m512d samples = _mm512_maskz_cvtepi32_pd(0xff, eight);
        _mm512_store_pd(to, _mm512_add_pd(_mm512_load_pd(to), samples));
    }
}

bool hasAvx512() {
    __builtin_cpu_init(); // this may run before the run time's own constructors
    return __builtin_cpu_supports("avx512f");
}
const bool useAvx512 = hasAvx512();
#endif

// to[i] += from[i] for i < n. Each sum is one exact conversion and one rounded
// addition, whichever code does it, so the sums are the same to the bit.
void addSamples(double* to, const int32_t* from, int n) {
    if (n <= 0) return;
#ifdef ZVK_AVX512_ADD
    if (useAvx512) {
        // One by one until the sum's stores start a cache line.
        const int toLine = static_cast<int>((64 - reinterpret_cast<uintptr_t>(to) % 64) / sizeof(double) % 8);
        const int head = std::min(n, toLine);
        addBlocks(to, from, head);
        const int eights = (n - head) / 8;
        addEights512(to + head, from + head, eights);
        const int done = head + 8 * eights;
        addBlocks(to + done, from + done, n - done);
        return;
    }
#endif
    addBlocks(to, from, n);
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
    // The window's samples, each read and converted once.
    double ref[CorrelationWidth], at[2 * CorrelationWidth - 1];
    for (int j = 0; j < CorrelationWidth; ++j) ref[j] = sampleAt(reference, referencePoints, r - 2 + j);
    for (int j = 0; j < 2 * CorrelationWidth - 1; ++j) at[j] = sampleAt(scan, count, r - 4 + j);
    double score[CorrelationWidth];
    int best = 0;
    for (int k = 0; k < CorrelationWidth; ++k) {
        double c = 0.0;
        for (int j = 0; j < CorrelationWidth; ++j) c += ref[j] * at[k + j];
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
