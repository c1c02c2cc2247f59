#include "instrument/zvk_simulator.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

#include "common/driver_codes.h"
#include "instrument/usb_driver.h"
#include "log/log.h"
#include "platform/clock.h"

namespace zvk {

namespace {

// What the operations the simulator does not simulate answer past their argument
// checks: they used to run the USB protocol over a link the simulator never
// opened, which failed to open with no device there, and hosts may rely on that.
constexpr int NoDevice = UsbErrorBase + FT_DEVICE_NOT_FOUND;

constexpr long HeaderBytes = 512;
constexpr long SubheaderBytes = 32;
// Copies a path, refusing (with an empty result) one that does not fit, so that a
// long path never opens a different, cut-off file.
void copyPath(wchar_t (&out)[SimulatorPathChars], const wchar_t* path) {
    out[0] = L'\0';
    if (path && wcslen(path) < SimulatorPathChars) wcscpy(out, path);
}

// Stored interferograms are in volts; playback gives converter counts, with
// truncation toward zero, with values beyond the 32-bit range held at its ends
// (a plain conversion would be undefined there).
int32_t toCount(double value) {
    double scaled = std::trunc(value * countsPerVolt);
    if (!(scaled == scaled)) return 0; // NaN
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

} // namespace

// ---- ScanFileReader ----

ScanFileReader::ScanFileReader(const wchar_t* path) {
    copyPath(path_, path);
    fault_ = "no data file selected";
    if (path_[0] == L'\0') return;
    fault_ = "cannot be opened";
    file_ = platform::openFile(path_, "rb");
    if (!file_) return;
    // Only a complete header with a point count the scan buffers can hold makes
    // the file usable; anything else plays back as an empty fetch.
    fault_ = "header shorter than 512 bytes";
    if (fread(header_, 1, sizeof header_, file_) != sizeof header_) return;
    uint32_t points = readU32(4);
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

uint32_t ScanFileReader::readU32(int offset) const {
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
    const int64_t offset = HeaderBytes + static_cast<int64_t>(i) * (SubheaderBytes + 4 * int64_t{points}) + SubheaderBytes;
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
        memcpy(&v, reinterpret_cast<unsigned char*>(data_.get()) + 4 * k, sizeof v);
        data_[k] = v;
    }
    return 0;
}

// ---- ZVKSimulator ----

ZVKSimulator::ZVKSimulator() = default;

ZVKSimulator::~ZVKSimulator() = default;

int ZVKSimulator::Open(int) { return 0; }
int ZVKSimulator::Close() { return 0; }

int ZVKSimulator::Version(int* version) {
    *version = 0x310;
    return 0;
}

int ZVKSimulator::KickStart() { return 0; }

int ZVKSimulator::GetData(int* samples, int* count, double* timestamp) {
    if (!dataFile) dataFile.reset(new ScanFileReader(dataFilePath));
    if (scanIndex >= dataFile->fnsub()) scanIndex = 0;
    // A record that cannot be read yields no samples: the scan loop counts it as
    // an empty fetch instead of playing back stale or partial data.
    const int rc = dataFile->ReadScan(scanIndex);
    if (rc != 0)
        debugPrint(L"ZVKSimulator::GetData no scan from data file %ls; scan= %u; %hs FAILED", dataFilePath, scanIndex,
                   dataFile->fault());
    scanIndex += 1;
    const int points = rc == 0 ? static_cast<int>(dataFile->fnpts()) : 0;
    const double* values = dataFile->data();
    for (int i = 0; i < points; ++i) samples[i] = toCount(values[i]);
    *count = points;
    *timestamp = currentTimeMs();
    return 0;
}

int ZVKSimulator::GetDataStatus(int* flags) {
    if (flags) *flags = Injection;
    // The scan being polled completes, also when a stop request comes during its
    // period: the request only ends the wait, so a stop stays prompt and the run
    // keeps that scan and its partial file.
    if (sampleTime > 0) platform::interruptibleSleep(static_cast<uint32_t>(sampleTime));
    return 0;
}

int ZVKSimulator::SetResolution(int) { return 0; }
int ZVKSimulator::SetGain(int) { return 0; }
int ZVKSimulator::SendReady() { return 0; }
int ZVKSimulator::SendNotReady() { return 0; }
int ZVKSimulator::ReadStatusBits(int*, int*, int*) { return 0; }

int ZVKSimulator::SetSimulatorDataFile(const wchar_t* path) {
    copyPath(dataFilePath, path);
    dataFile.reset(new ScanFileReader(dataFilePath));
    scanIndex = 0;
    return 0;
}

int ZVKSimulator::SetSimulatorSampleTime(int milliseconds) {
    sampleTime = milliseconds; // a negative period paces like 0
    return 0;
}

int ZVKSimulator::sendTemperatureCommand(const char*) { return NotSupported; }
int ZVKSimulator::readTemperatureResponse(char*, int) { return NotSupported; }
int ZVKSimulator::SendMessage(const char*) { return 0; }

int ZVKSimulator::GetDiagnostics(int* laser, int* ir, int* servo) {
    if (!laser || !ir || !servo) return InvalidArgument;
    return NoDevice;
}

int ZVKSimulator::SendStatusBits(int, int) { return NoDevice; }

int ZVKSimulator::readTemperatureToEOF(char* text, int maxlen, int* datalen) {
    if (!text || !datalen || maxlen < 1) return InvalidArgument;
    text[0] = '\0';
    *datalen = 0;
    return NoDevice;
}

} // namespace zvk
