// Reads the scans of a multi-spectrum SPC file as the simulator plays them back:
// the main header once, then one subfile's float values at a time, widened to
// doubles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "files/spc_format.h"

namespace zvk {

// Wide characters of a data file's path, its terminator included.
constexpr int SimulatorPathChars = 260;

// Copies a path, refusing (with an empty result) one that does not fit, so that a
// long path never opens a different, cut-off file.
void copyDataFilePath(wchar_t (&out)[SimulatorPathChars], const wchar_t* path);

// One data file: its header, read once, and the samples of the scan last read.
class ScanFileReader {
public:
    explicit ScanFileReader(const wchar_t* path);
    ~ScanFileReader();
    ScanFileReader(const ScanFileReader&) = delete;
    ScanFileReader& operator=(const ScanFileReader&) = delete;

    // Reads record i into data(); 0, or -1 when the file is not usable or i is out
    // of range. A record that cannot be read in full is refused too.
    int ReadScan(uint32_t i);
    // Why the file, or the last ReadScan, failed, for the log; null when it did not.
    const char* fault() const { return fault_; }

    // Points per scan and number of scans, 0 when the header is missing or invalid.
    uint32_t fnpts() const { return valid_ ? readU32(spc::PointsOffset) : 0; }
    uint32_t fnsub() const { return valid_ ? readU32(spc::SubfileCountOffset) : 0; }
    const double* data() const { return data_.get(); }

private:
    uint32_t readU32(int64_t offset) const;

    wchar_t path_[SimulatorPathChars] = {};
    FILE* file_ = nullptr;
    unsigned char header_[spc::HeaderBytes] = {};
    bool valid_ = false;
    const char* fault_ = nullptr;
    // One scan's samples, sized to the file's scans: a file of short scans (or none)
    // needs no buffer for the largest.
    std::unique_ptr<double[]> data_;
};

} // namespace zvk
