// The SPC spectrum file layout as the driver writes it: the "new" little-endian
// layout (version 0x4B) with float y values and evenly spaced x values. A file is a
// 512-byte main header, per subfile a 32-byte subheader and its values, then an
// optional log block. Shared by the single-spectrum and the multi-spectrum writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zvk {

// When the spectrum was taken, kept in the main header's reserved area (offset 500).
struct SpcTimeStamp {
    double timestamp = 0.0; // ms
    uint16_t spare[2] = {0, 0};
};

namespace spc {

constexpr size_t HeaderBytes = 512;
constexpr size_t SubheaderBytes = 32;
constexpr size_t LogHeaderBytes = 64;
constexpr size_t CommentBytes = 130;
constexpr int64_t PointsOffset = 4;
constexpr int64_t SubfileCountOffset = 24;
constexpr int64_t LogOffsetOffset = 248;
// Every offset and size in the layout is a 32-bit field, so no file may be longer.
constexpr uint64_t MaxFileBytes = 0xFFFFFFFFu;

constexpr uint8_t MultifileFlag = 0x04;
constexpr uint8_t FloatExponent = 0x80; // y values are IEEE floats

// The main header's fields that the writers set; every other byte is zero.
struct MainHeader {
    uint8_t flags = 0;
    uint8_t experimentType = 0;
    uint32_t points = 0;
    double firstX = 0.0;
    double lastX = 0.0;
    uint32_t subfiles = 0;
    int xUnits = 0; // low byte stored
    int yUnits = 0;
    const char* comment = nullptr; // at most CommentBytes - 1 bytes kept, zero-filled
    SpcTimeStamp timeStamp;
};

void encodeHeader(const MainHeader& header, unsigned char (&out)[HeaderBytes]);
void encodeSubheader(uint16_t index, float time, uint32_t points, unsigned char (&out)[SubheaderBytes]);

// The nearest float, also for values beyond the float range (infinity), where a
// plain conversion is undefined.
float nearestFloat(double value);

// Converts `count` values to floats through `buffer` (`capacity` floats) and writes
// them; false when fewer were written.
bool writeValues(FILE* file, const double* values, size_t count, float* buffer, size_t capacity);

bool writeU32At(FILE* file, int64_t offset, uint32_t value);

// Length of the log block for a text of `length` bytes, or 0 when the block's own
// 32-bit size fields cannot describe it.
uint64_t logBlockBytes(size_t length);

// Writes the log block with `text` at the current position and its offset into the
// main header. Returns 0 or an operating-system error code.
int writeLogBlock(FILE* file, const char* text);

} // namespace spc
} // namespace zvk
