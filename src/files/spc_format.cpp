/*
 * Turns the SPC layout's fields into bytes and writes its pieces. encodeHeader and encodeSubheader
 * fill fixed-size arrays that the writers then fwrite, writeValues streams the y values as floats,
 * and writeLogBlock appends the log text and patches its offset back into the main header. Every
 * multi-byte field goes through the put helpers, so the byte order does not depend on the host.
 * writeLogBlock has to come last, because it leaves the file positioned inside the main header.
 */
#include "files/spc_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace zvk {
namespace spc {

namespace {

// Byte by byte, so the layout is little-endian whatever the host.
void putU16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void putU32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void putU64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void putF32(unsigned char* at, float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    putU32(at, bits);
}

void putF64(unsigned char* at, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    putU64(at, bits);
}

// The log's memory size: the text rounded up to whole 4096-byte pages, always
// with room to spare.
uint64_t logMemoryBytes(uint64_t textWithZero) { return 4096 * (textWithZero / 4096 + 1); }

} // namespace

void encodeHeader(const MainHeader& header, unsigned char (&out)[HeaderBytes]) {
    memset(out, 0, sizeof out);
    out[0] = header.flags;
    // Version byte of the new layout; byte 3 marks the y values as floats for the whole file.
    out[1] = 0x4B;
    out[2] = header.experimentType;
    out[3] = FloatExponent;
    putU32(out + PointsOffset, header.points);
    putF64(out + 8, header.firstX);
    putF64(out + 16, header.lastX);
    putU32(out + SubfileCountOffset, header.subfiles);
    out[28] = static_cast<unsigned char>(header.xUnits);
    out[29] = static_cast<unsigned char>(header.yUnits);
    // The comment field keeps its last byte zero, so a cut comment stays terminated.
    for (size_t i = 0; header.comment && i < CommentBytes - 1 && header.comment[i]; ++i)
        out[88 + i] = static_cast<unsigned char>(header.comment[i]);
    // The time stamp fills the last 12 bytes of the 512, ending exactly at the header's end.
    putF64(out + 500, header.timeStamp.timestamp);
    putU16(out + 508, header.timeStamp.spare[0]);
    putU16(out + 510, header.timeStamp.spare[1]);
}

void encodeSubheader(uint16_t index, float time, uint32_t points, unsigned char (&out)[SubheaderBytes]) {
    memset(out, 0, sizeof out);
    out[1] = FloatExponent;
    putU16(out + 2, index);
    putF32(out + 4, time);
    putF32(out + 8, time);
    putU32(out + 16, points);
}

float nearestFloat(double value) {
    // Halfway between the largest float and the next power of two: from here on,
    // round-to-nearest gives infinity.
    constexpr double overflow = 0x1.ffffffp127;
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool writeValues(FILE* file, const double* values, size_t count, float* buffer, size_t capacity) {
    for (size_t done = 0; done < count;) {
        // Example: 2500 values with a capacity of 1024 go out as 1024, 1024 and 452; a count of 0
        // writes nothing and succeeds.
        const size_t n = std::min(capacity, count - done);
        for (size_t i = 0; i < n; ++i) buffer[i] = nearestFloat(values[done + i]);
        if (fwrite(buffer, sizeof(float), n, file) != n) return false;
        done += n;
    }
    return true;
}

bool writeU32At(FILE* file, int64_t offset, uint32_t value) {
    unsigned char bytes[4];
    putU32(bytes, value);
    // Leaves the file position just after the field, so a later write lands there unless the
    // caller seeks again.
    return platform::seekFile(file, offset) && fwrite(bytes, sizeof bytes, 1, file) == 1;
}

uint64_t logBlockBytes(size_t length) {
    if (length >= MaxFileBytes) return 0;
    const uint64_t text = static_cast<uint64_t>(length) + 1; // with its terminating zero
    // Example: 10 bytes of text make 11 with the zero, a memory size of 4096 and a block of 64 +
    // 11 = 75 bytes.
    if (logMemoryBytes(text) > MaxFileBytes) return 0;
    return LogHeaderBytes + text;
}

int writeLogBlock(FILE* file, const char* text) {
    const size_t length = strlen(text);
    const uint64_t bytes = logBlockBytes(length);
    const int64_t at = platform::tellFile(file);
    if (at < 0) return platform::lastErrorCode();
    // Nothing has been written yet when the block would not fit, so the file then ends where its
    // data ended.
    if (bytes == 0 || static_cast<uint64_t>(at) + bytes > MaxFileBytes) return platform::ErrorFileTooLarge;
    unsigned char header[LogHeaderBytes] = {};
    putU32(header, static_cast<uint32_t>(bytes));
    // The second field is the page-rounded size; the third is the text's offset within the block,
    // right after this header.
    putU32(header + 4, static_cast<uint32_t>(logMemoryBytes(length + 1)));
    putU32(header + 8, static_cast<uint32_t>(LogHeaderBytes));
    if (fwrite(header, sizeof header, 1, file) != 1 || fwrite(text, 1, length + 1, file) != length + 1 ||
        !writeU32At(file, LogOffsetOffset, static_cast<uint32_t>(at)))
        return platform::lastErrorCode();
    return 0;
}

} // namespace spc
} // namespace zvk
