// The simulated instrument: plays back the interferograms of a multi-spectrum SPC
// data file, one scan per fetch, at a fixed scan period.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "instrument/instrument.h"

namespace zvk {

constexpr int SimulatorPathChars = 260;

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
    uint32_t fnpts() const { return valid_ ? readU32(4) : 0; }
    uint32_t fnsub() const { return valid_ ? readU32(24) : 0; }
    const double* data() const { return data_.get(); }

private:
    uint32_t readU32(int offset) const;

    wchar_t path_[SimulatorPathChars] = {};
    FILE* file_ = nullptr;
    unsigned char header_[512] = {};
    bool valid_ = false;
    const char* fault_ = nullptr;
    // One scan's samples, sized to the file's scans: a file of short scans (or none)
    // needs no buffer for the largest.
    std::unique_ptr<double[]> data_;
};

class ZVKSimulator : public Instrument {
public:
    ZVKSimulator();
    ~ZVKSimulator() override;

    int Open(int deviceNumber) override;
    int Close() override;
    int Version(int* version) override;
    int KickStart() override;
    int GetData(int* samples, int* count, double* timestamp) override;
    int GetDataStatus(int* flags) override;
    int SetResolution(int resolution) override;
    int SetGain(int gain) override;
    int SendReady() override;
    int SendNotReady() override;
    int ReadStatusBits(int* first, int* second, int* third) override;
    int SetSimulatorDataFile(const wchar_t* path) override;
    int SetSimulatorSampleTime(int milliseconds) override;
    int sendTemperatureCommand(const char* command) override;
    int readTemperatureResponse(char* text, int length) override;
    int SendMessage(const char* message) override;

    // Not simulated: past their argument checks these fail as there were no device.
    int GetDiagnostics(int* laser, int* ir, int* servo) override;
    int SendStatusBits(int bits, int mask) override;
    int readTemperatureToEOF(char* text, int maxlen, int* datalen) override;

private:
    uint32_t scanIndex = 0;
    wchar_t dataFilePath[SimulatorPathChars] = {};
    std::unique_ptr<ScanFileReader> dataFile;
    int sampleTime = 250;
};

} // namespace zvk
