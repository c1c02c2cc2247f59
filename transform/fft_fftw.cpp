// FFTW, planned once per size; the new-array execute call is safe in several
// threads at once, and the planner runs under the cache's lock.
#include <fftw3.h>

#include <new>

#include "fft_cache.h"

namespace nuvra {
namespace {

class FftwFft : public RealFft {
public:
    explicit FftwFft(int size) {
        AlignedBuffer<double> in(size);
        AlignedBuffer<Complex> out(size / 2 + 1);
        plan_ = fftw_plan_dft_r2c_1d(size, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_MEASURE);
        if (!plan_) throw std::bad_alloc();
    }
    ~FftwFft() override { fftw_destroy_plan(plan_); }

    void forward(const double* in, Complex* out) const override {
        // Out of place, so FFTW leaves the input as it was.
        fftw_execute_dft_r2c(plan_, const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out));
    }

private:
    fftw_plan plan_;
};

} // namespace

FftBackend& fftwBackend() {
    static CachingBackend<FftwFft> backend;
    return backend;
}

} // namespace nuvra
