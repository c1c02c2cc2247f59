// One plan per size, made on first use and kept for the life of the process.
#pragma once

#include <map>
#include <memory>

#include "fft.h"
#include "lock.h"

namespace nuvra {

// Fft: a RealFft made from its size.
template <class Fft>
class CachingBackend : public FftBackend {
public:
    const RealFft& plan(int size) override {
        // Plans are made under the lock, so the FFT library's planner never runs in
        // two threads at once.
        Lock hold(lock_);
        std::unique_ptr<Fft>& slot = plans_[size];
        if (!slot) slot = std::make_unique<Fft>(size);
        return *slot;
    }

private:
    Mutex lock_;
    std::map<int, std::unique_ptr<Fft>> plans_;
};

} // namespace nuvra
