/*
 * Writes fields into a growable byte string and reads them back by copying raw bytes in host order
 * with memcpy, which also avoids unaligned access at odd offsets.
 */
#include "support/byte_image.h"

#include <cstring>
#include <stdexcept>

namespace zvk {
namespace test {

namespace {
template <typename T>
T readAt(const std::string& bytes, size_t at) {
    // A field must end within the file: a u32 at offset 6 of 8 bytes ends at 10 and throws.
    if (at + sizeof(T) > bytes.size()) throw std::out_of_range("field past the end of the file");
    T value;
    memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
} // namespace

ByteImage& ByteImage::put(size_t at, const void* data, size_t n) {
    // The image only grows: writing past the end zero-fills any gap before `at`.
    if (bytes_.size() < at + n) bytes_.resize(at + n, '\0');
    memcpy(&bytes_[at], data, n);
    return *this;
}

uint16_t u16At(const std::string& bytes, size_t at) { return readAt<uint16_t>(bytes, at); }
uint32_t u32At(const std::string& bytes, size_t at) { return readAt<uint32_t>(bytes, at); }
float f32At(const std::string& bytes, size_t at) { return readAt<float>(bytes, at); }
double f64At(const std::string& bytes, size_t at) { return readAt<double>(bytes, at); }

} // namespace test
} // namespace zvk
