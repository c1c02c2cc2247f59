#include "acquisition/coadd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/driver_codes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zvk {

namespace {

constexpr int CorrelationWidth = 5;
// Scans are walked in blocks of this many samples: loops of a fixed length become
// vector code even at -O2; the samples after the last whole block go one by one.
constexpr int Block = 64;

// Where the loader can pick a function by processor (ELF on x86-64), the loops over
// whole scans also come as 256-bit vector code for processors that have it.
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

// The smallest and largest sample added into a 32-bit sum.
struct SampleRange {
    int32_t low = 0, high = 0;
    uint32_t largestMagnitude() const { return std::max(magnitude(low), magnitude(high)); }
};

// 32-bit sums wrap around 2^32: unsigned arithmetic, stored back as signed.
int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// to[i] += from[i] for i < n in 32 bits, widening `range` to the samples added.
ZVK_WIDE_VECTOR_CLONES void addWrappingBlocks(int32_t* __restrict to, const int32_t* __restrict from, int n,
                                              SampleRange* range) {
    int32_t low = range->low, high = range->high;
    const int whole = n - n % Block;
    for (int b = 0; b < whole; b += Block)
        for (int j = 0; j < Block; ++j) {
            to[b + j] = wrappingAdd(to[b + j], from[b + j]);
            low = std::min(low, from[b + j]);
            high = std::max(high, from[b + j]);
        }
    for (int i = whole; i < n; ++i) {
        to[i] = wrappingAdd(to[i], from[i]);
        low = std::min(low, from[i]);
        high = std::max(high, from[i]);
    }
    range->low = low;
    range->high = high;
}

#ifdef ZVK_AVX512_ADD
// to[i] += from[i] in 32 bits for the lanes i < 16 that `lanes` selects, widening
// [low, high] to the samples added; lanes left out load as 0, which the range holds
// from its start. The zero-masking forms of min and max (all lanes kept) avoid the
// false uninitialized-value warnings that the plain ones trip in GCC 12.
__attribute__((target("avx512f"))) inline void addLanes512(int32_t* to, const int32_t* from, __mmask16 lanes,
                                                            __m512i* low, __m512i* high) {
    const __m512i samples = _mm512_maskz_loadu_epi32(lanes, from);
    _mm512_mask_storeu_epi32(to, lanes, _mm512_add_epi32(_mm512_maskz_loadu_epi32(lanes, to), samples));
    *low = _mm512_maskz_min_epi32(0xffff, *low, samples);
    *high = _mm512_maskz_max_epi32(0xffff, *high, samples);
}

// addLanes512 over 16 * lines samples, `to` on a 64-byte boundary: a whole cache
// line of the sum per step. A function of its own: inlined, the compiler copies the
// range between registers at every step.
__attribute__((target("avx512f"), noinline)) void addLines512(int32_t* __restrict to, const int32_t* __restrict from,
                                                               int lines, __m512i* low, __m512i* high) {
    __m512i l = *low, h = *high;
    for (int k = 0; k < lines; ++k, to += 16, from += 16) addLanes512(to, from, 0xffff, &l, &h);
    *low = l;
    *high = h;
}

// addWrappingBlocks for n samples: those up to the sum's next cache line in one
// masked step, then whole lines, then the rest in one masked step, so that no
// store crosses a line. The range stays in registers throughout (the compiler's
// code folds it to one value at every block).
__attribute__((target("avx512f"))) void addWrapping512(int32_t* to, const int32_t* from, int n, SampleRange* range) {
    __m512i low = _mm512_set1_epi32(range->low), high = _mm512_set1_epi32(range->high);
    const int head = std::min(n, static_cast<int>((64 - reinterpret_cast<uintptr_t>(to) % 64) / sizeof *to % 16));
    addLanes512(to, from, static_cast<__mmask16>((1u << head) - 1), &low, &high);
    const int lines = (n - head) / 16;
    addLines512(to + head, from + head, lines, &low, &high);
    const int done = head + 16 * lines;
    addLanes512(to + done, from + done, static_cast<__mmask16>((1u << (n - done)) - 1), &low, &high);
    alignas(64) int32_t lows[16], highs[16];
    _mm512_store_si512(lows, low);
    _mm512_store_si512(highs, high);
    range->low = *std::min_element(lows, lows + 16);
    range->high = *std::max_element(highs, highs + 16);
}
#endif

// to[i] += from[i] for i < n in 32 bits, wrapping around; returns the largest
// magnitude among from[0..n).
uint32_t addWrapping(int32_t* to, const int32_t* from, int n) {
    SampleRange range;
#ifdef ZVK_AVX512_ADD
    if (useAvx512)
        addWrapping512(to, from, n, &range);
    else
#endif
        addWrappingBlocks(to, from, n, &range);
    return range.largestMagnitude();
}

// Takes back addWrapping(to, from, n): exact, whatever wrapped.
void subtractWrapping(int32_t* __restrict to, const int32_t* __restrict from, int n) {
    for (int i = 0; i < n; ++i) to[i] = wrappingAdd(to[i], static_cast<int32_t>(0u - static_cast<uint32_t>(from[i])));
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

void CoaddSum::clear() {
    // memset, as an optimized build makes of a zero fill anyway (all bits zero is
    // 0.0); an instrumented (fuzzing) build would otherwise check every element.
    std::memset(sum_, 0, MaxScanSamples * sizeof *sum_);
    std::memset(partial_, 0, MaxScanSamples * sizeof *partial_);
    partialPoints_ = 0;
    partialBound_ = fileBound_ = 0;
}

void CoaddSum::add(const int32_t* scan, int points, int shift) {
    // The entries the scan goes to, and its first sample that goes.
    const int s = std::abs(shift);
    int32_t* const to = partial_ + s;
    const int32_t* const from = shift < 0 ? scan + 2 * s : scan;
    const int n = shift < 0 ? points - 2 * s : points - s;
    if (n <= 0) return;

    const uint32_t largest = addWrapping(to, from, n);
    // The integer sum is exact while the magnitudes of its scans add up to at most
    // INT32_MAX, and always with a single scan. Past that, take the scan back out,
    // fold the others and add the scan to an empty integer sum.
    if (partialBound_ + largest > static_cast<uint64_t>(INT32_MAX)) {
        subtractWrapping(to, from, n);
        fold();
        addWrapping(to, from, n);
    }
    partialPoints_ = std::max(partialPoints_, points);
    partialBound_ += largest;
    fileBound_ += largest;
    // Once the file's sum could pass 2^53, the scan-by-scan double sum may round at
    // every scan: each scan then goes into the double sum on its own, rounded alike.
    if (fileBound_ > (uint64_t{1} << 53)) fold();
}

double* CoaddSum::sum() {
    fold();
    return sum_;
}

void CoaddSum::fold() {
    addSamples(sum_, partial_, partialPoints_);
    std::memset(partial_, 0, partialPoints_ * sizeof *partial_);
    partialPoints_ = 0;
    partialBound_ = 0;
}

} // namespace zvk
