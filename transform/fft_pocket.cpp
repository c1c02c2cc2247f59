// pocketfft's real FFT for sizes with small factors (FFTPACK's radix-4 and radix-2
// passes for the powers of two it is given), planned once per size and called
// directly: the header's array interface looks its plan up and makes its buffers on
// every call. (The plan still makes one scratch array of its size per call: it
// takes none from its caller.) Neither its thread pool nor its plan cache is built
// in, nor its vector types, which only its array interface uses: without them its
// arrays come from malloc, not from aligned_alloc with sizes that are not multiples
// of the alignment (which the sanitizers refuse).
#define POCKETFFT_NO_MULTITHREADING
#define POCKETFFT_CACHE_SIZE 0
#define POCKETFFT_NO_VECTORS
#include <pocketfft/pocketfft_hdronly.hpp>

#include <algorithm>

#include "fft_cache.h"

namespace nuvra {
namespace {

class PocketFft : public RealFft {
public:
    explicit PocketFft(int size) : plan_(static_cast<std::size_t>(size)), size_(size) {}

    void forward(const double* in, Complex* out) const override {
        // In place one double into `out`, the result comes in FFTPACK's order
        // r0, r1, i1, ..., r(n/2): already the complex layout but for the first
        // value and the two zero imaginary parts of the ends.
        double* d = reinterpret_cast<double*>(out);
        std::copy(in, in + size_, d + 1);
        plan_.exec(d + 1, 1.0, true);
        d[0] = d[1];
        d[1] = 0.0;
        d[size_ + 1] = 0.0;
    }

private:
    pocketfft::detail::rfftp<double> plan_;
    int size_;
};

} // namespace

FftBackend& pocketBackend() {
    static CachingBackend<PocketFft> backend;
    return backend;
}

} // namespace nuvra
