// KissFFT in double precision. For powers of two it uses only its radix-2 and
// radix-4 stages, which keep no scratch state, so one plan serves several threads.
#include <kissfft/kissfft.hh>

#include "fft_cache.h"

namespace nuvra {
namespace {

class KissFft : public RealFft {
public:
    explicit KissFft(int size) : fft_(static_cast<std::size_t>(size / 2), false), half_(size / 2) {}

    void forward(const double* in, Complex* out) const override {
        fft_.transform_real(in, out);
        // KissFFT packs the real Nyquist term into the imaginary part of the DC term.
        out[half_] = Complex(out[0].imag(), 0.0);
        out[0] = Complex(out[0].real(), 0.0);
    }

private:
    kissfft<double> fft_;
    int half_;
};

} // namespace

FftBackend& kissBackend() {
    static CachingBackend<KissFft> backend;
    return backend;
}

} // namespace nuvra
