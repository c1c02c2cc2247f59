// Real-to-complex FFTs behind one small interface, so that the transform does not
// depend on the FFT library it is built with.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace nuvra {

using Complex = std::complex<double>;

// Buffers aligned for any SIMD width the FFT libraries use. FFTW's plans expect
// arrays as aligned as those they were made with; these always are.
constexpr std::size_t BufferAlignment = 64;

template <class T>
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size)
        : data_(static_cast<T*>(::operator new(size * sizeof(T), std::align_val_t(BufferAlignment)))) {}
    ~AlignedBuffer() { ::operator delete(data_, std::align_val_t(BufferAlignment)); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    T* data() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_;
};

// One transform size. Immutable once made, so several threads may use it at once.
class RealFft {
public:
    virtual ~RealFft() = default;
    // out[k] = sum over n of in[n] exp(-2 pi i k n / size), k = 0 .. size / 2. Both
    // arrays are AlignedBuffer storage; `in` is not changed.
    virtual void forward(const double* in, Complex* out) const = 0;
};

// Makes transforms and keeps one per size for the life of the process. Safe to call
// from several threads at once.
class FftBackend {
public:
    virtual ~FftBackend() = default;
    // `size`: a power of two, at least 4.
    virtual const RealFft& plan(int size) = 0;
};

FftBackend& kissBackend();
#if defined(NUVRA_HAVE_POCKETFFT)
FftBackend& pocketBackend();
#endif
#if defined(NUVRA_HAVE_FFTW)
FftBackend& fftwBackend();
#endif

} // namespace nuvra
