#include "files/scan_file_reader.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "common/driver_codes.h"
#include "platform/platform.h"

namespace zvk {

void copyDataFilePath(wchar_t (&out)[SimulatorPathChars], const wchar_t* path) {
    out[0] = L'\0';
    if (path && wcslen(path) < SimulatorPathChars) wcscpy(out, path);
}

ScanFileReader::ScanFileReader(const wchar_t* path) {
    copyDataFilePath(path_, path);
    fault_ = "no data file selected";
    if (path_[0] == L'\0') return;
    fault_ = "cannot be opened";
    file_ = platform::openFile(path_, "rb");
    if (!file_) return;
    // Only a complete header with a point count the scan buffers can hold makes
    // the file usable; anything else plays back as an empty fetch.
    fault_ = "header shorter than 512 bytes";
    if (fread(header_, 1, sizeof header_, file_) != sizeof header_) return;
    uint32_t points = readU32(spc::PointsOffset);
    fault_ = "points per scan not between 1 and 32768";
    if (points == 0 || points > static_cast<uint32_t>(MaxScanSamples)) return;
    fault_ = "no memory for a scan";
    data_.reset(new (std::nothrow) double[points]);
    valid_ = data_ != nullptr;
    if (valid_) fault_ = nullptr;
}

ScanFileReader::~ScanFileReader() {
    if (file_) fclose(file_);
}

uint32_t ScanFileReader::readU32(int64_t offset) const {
    return static_cast<uint32_t>(header_[offset]) | static_cast<uint32_t>(header_[offset + 1]) << 8 |
           static_cast<uint32_t>(header_[offset + 2]) << 16 | static_cast<uint32_t>(header_[offset + 3]) << 24;
}

int ScanFileReader::ReadScan(uint32_t i) {
    if (!file_ || !valid_) return -1;
    if (i >= fnsub()) {
        fault_ = fnsub() == 0 ? "no scans in the file" : "scan index beyond the file's scans";
        return -1;
    }
    const uint32_t points = fnpts();
    // 64-bit offsets: records past 2 GiB are read correctly instead of wrapping.
    const int64_t subheader = static_cast<int64_t>(spc::SubheaderBytes);
    const int64_t offset = static_cast<int64_t>(spc::HeaderBytes) +
                           static_cast<int64_t>(i) * (subheader + int64_t{sizeof(float)} * points) + subheader;
    float* values = reinterpret_cast<float*>(data_.get());
    if (!platform::seekFile(file_, offset) || fread(values, sizeof(float), points, file_) != points) {
        fault_ = "scan cut short";
        return -1;
    }
    fault_ = nullptr;
    // Widened in place from the last value to the first, so no float is
    // overwritten before it has been read.
    for (uint32_t k = points; k-- > 0;) {
        float v;
        memcpy(&v, reinterpret_cast<unsigned char*>(data_.get()) + sizeof(float) * k, sizeof v);
        data_[k] = v;
    }
    return 0;
}

} // namespace zvk
