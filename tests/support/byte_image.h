// Little-endian byte images of binary files: expected contents built field by field,
// and field readers for files under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zvk {
namespace test {

class ByteImage {
public:
    explicit ByteImage(size_t size = 0) : bytes_(size, '\0') {}

    // Each writes at `at`, growing the image with zeros as needed.
    ByteImage& u8(size_t at, uint8_t value) { return put(at, &value, sizeof value); }
    ByteImage& u16(size_t at, uint16_t value) { return put(at, &value, sizeof value); }
    ByteImage& u32(size_t at, uint32_t value) { return put(at, &value, sizeof value); }
    ByteImage& f32(size_t at, float value) { return put(at, &value, sizeof value); }
    ByteImage& f64(size_t at, double value) { return put(at, &value, sizeof value); }
    ByteImage& text(size_t at, const std::string& text) { return put(at, text.data(), text.size()); }

    size_t size() const { return bytes_.size(); }
    const std::string& str() const { return bytes_; }

private:
    // The build hosts are little-endian, like the files.
    ByteImage& put(size_t at, const void* data, size_t n);
    std::string bytes_;
};

uint16_t u16At(const std::string& bytes, size_t at);
uint32_t u32At(const std::string& bytes, size_t at);
float f32At(const std::string& bytes, size_t at);
double f64At(const std::string& bytes, size_t at);

} // namespace test
} // namespace zvk
