// The simulated instrument: plays back the interferograms of a multi-spectrum SPC
// data file, one scan per fetch, at a fixed scan period.
#pragma once

#include <cstdint>
#include <memory>

#include "files/scan_file_reader.h"
#include "instrument/instrument.h"
#include "platform/clock.h"

namespace zvk {

class Log;

class ZVKSimulator : public Instrument, public SimulatorConfiguration {
public:
    // Traces to `log`; `clock` stamps the scans (null: the wall clock).
    explicit ZVKSimulator(std::shared_ptr<Log> log, ClockSource clock = nullptr);
    ~ZVKSimulator() override;

    int Version(int* version) override;
    int KickStart() override;
    int GetData(int* samples, int* count, double* timestamp) override;
    int GetDataStatus(int* flags) override;
    int SetResolution(int resolution) override;
    int SetGain(int gain) override;
    int SendReady() override;
    int SendNotReady() override;
    int ReadStatusBits(int* first, int* second, int* third) override;
    int sendTemperatureCommand(const char* command) override;
    int readTemperatureResponse(char* text, int length) override;

    // Not simulated: past their argument checks these fail as there were no device.
    int GetDiagnostics(int* laser, int* ir, int* servo) override;
    int SendStatusBits(int bits, int mask) override;
    int readTemperatureToEOF(char* text, int maxlen, int* datalen) override;

    // Selecting a data file, again too, restarts playback at its first scan.
    int SetSimulatorDataFile(const wchar_t* path) override;
    int SetSimulatorSampleTime(int milliseconds) override;

private:
    uint32_t scanIndex = 0;
    wchar_t dataFilePath[SimulatorPathChars] = {};
    std::unique_ptr<ScanFileReader> dataFile;
    int sampleTime = 250;
    const std::shared_ptr<Log> log_;
    const ClockSource clock_;
};

} // namespace zvk
