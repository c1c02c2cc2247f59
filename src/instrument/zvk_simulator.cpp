#include "instrument/zvk_simulator.h"

#include <cmath>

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

// Stored interferograms are in volts; playback gives converter counts, with
// truncation toward zero, with values beyond the 32-bit range held at its ends
// (a plain conversion would be undefined there).
int32_t toCount(double value) {
    double scaled = std::trunc(value * CountsPerVolt);
    if (!(scaled == scaled)) return 0; // NaN
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

} // namespace

ZVKSimulator::ZVKSimulator(std::shared_ptr<Log> log, ClockSource clock) : log_(std::move(log)), clock_(clock) {}

ZVKSimulator::~ZVKSimulator() = default;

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
        debugPrint(*log_, L"ZVKSimulator::GetData no scan from data file %ls; scan= %u; %hs FAILED", dataFilePath,
                   scanIndex, dataFile->fault());
    scanIndex += 1;
    const int points = rc == 0 ? static_cast<int>(dataFile->fnpts()) : 0;
    const double* values = dataFile->data();
    for (int i = 0; i < points; ++i) samples[i] = toCount(values[i]);
    *count = points;
    *timestamp = currentTimeMs(clock_);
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
    copyDataFilePath(dataFilePath, path);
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
