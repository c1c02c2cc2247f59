// Shared by the fuzzers: a scratch folder for the files they write, and a reader
// that turns the fuzzer's bytes into arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zvk {
namespace fuzz {

// A folder of its own under $TMPDIR (or /tmp), removed when the fuzzer exits.
const std::string& scratchFolder();
void writeBytes(const std::string& path, const uint8_t* data, size_t size);
inline std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    template <class T>
    T value() {
        T v{};
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char& b : raw) b = byte();
        memcpy(&v, raw, sizeof v);
        return v;
    }
    // Mostly the edges: 0, -1, 1, the extremes, or any value.
    int integer();
    // Also NaN, the infinities, the extremes and denormals.
    double real();
    // Up to `max` bytes of the input, as a string.
    std::string bytes(size_t max);

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace fuzz
} // namespace zvk
