// The driver: one object holding everything the exported interface works on, and
// doing what each export asks. The exports find the one module-wide instance
// through driver(); nothing below them is module-wide.
//
// Scalars shared by host threads and the worker are atomics: each is read and
// written whole and the last writer wins, without a data race.
#pragma once

#include <atomic>
#include <memory>

#include "acquisition/run_host.h"
#include "acquisition/workspace.h"
#include "common/driver_codes.h"
#include "platform/platform.h"

namespace zvk {

class Instrument;
class ScanThread;

constexpr int DllVersion = 90314;

class DriverState final : public RunHost, public std::enable_shared_from_this<DriverState> {
public:
    DriverState();
    ~DriverState();
    DriverState(const DriverState&) = delete;
    DriverState& operator=(const DriverState&) = delete;

    // The exported interface, one method an export, with the exports' arguments and
    // results.
    // Opening and closing, status, errors and versions.
    int open(int id);
    int close();
    int initialize();
    int getStatus(int* status);
    int getLastError(int* error);
    int getDLLVersion(int* version);
    int getFirmwareVersion(int* version);

    // Acquisition settings.
    int setScans(int scans);
    int getScans(int* scans);
    int setFiles(int files);
    int getFiles(int* files);
    int setGain(int gain);
    int getGain(int* gain);
    int setResolution(int resolution);
    int getScanLength(int* length);
    int setWavelengthLimits(double low, double high);
    int getWavelengthLimits(double* low, double* high);
    int setApodization(int code);
    int getApodization(int* code);
    int setPhaseCorrection(int code);
    int getPhaseCorrection(int* code);
    int setZeroFill(int factor);
    int getZeroFill(int* factor);
    int setLaserWavelength(double micrometres);
    int getLaserWavelength(double* micrometres);
    int setSourcePower(double power);
    int getSourcePower(double* power);
    int setStorageFolder(const wchar_t* folder);
    int setSimulatorDataFile(const wchar_t* path);
    int setSimulatorSampleTime(int milliseconds);
    int setTitle(const char* part1, const char* part2, const char* part3);
    int setScanCompleteEventHandle(void* handle);
    int setCoaddCompleteEventHandle(void* handle);
    int setFilesCompleteEventHandle(void* handle);
    int setErrorEventHandle(void* handle);
    int setGrammSchmidtOffsetAndLength(int offset, int length, int symmetry, int numToCoadd);

    // Status lines, triggers, diagnostics, pass-through commands and the audit trail.
    int sendReady();
    int sendNotReady();
    int setOutputBits(int bits, int mask);
    int readStatusBits(int* first, int* second, int* third);
    int getInjectionStatus(int* injected);
    int getPrepStatus(int* prep);
    int execute(const char* command);
    int diagnostics(int* laser, int* ir, int* servo);
    int temperatureSendCommand(const char* command);
    int temperatureReadResponse(char* text, int length);
    int temperatureReadAllResponse(char* text, int maxlen, int* datalen);
    int addTextToAuditTrail(const char* text);

    // Runs, their progress and the latest file's results.
    int startCoadd();
    int startCollection();
    int collectBasisSet();
    int stop();
    int getScanProgress(int* scans);
    int getFileProgress(int* files);
    int getIFG(double* data, int* points, double* timestamp);
    int getABS(double* data, double* firstX, double* lastX, int* points, double* timestamp, double* grammSchmidtValue);
    int getGrammSchmidtValue(double* value);
    int getVoltage(double* value);

    // Wavelength calibration.
    int wavelengthCalibration(const double* reference, const double* sample, int count, double peakWavenumber,
                              double* laserWavelengthOut);

    // Records `code` as the last error, sets the status to Error and returns the code.
    int setLastError(int code);

    // The open instrument. Host threads read and replace it with std::atomic_load
    // and std::atomic_store, so a call running while another thread closes holds a
    // live object.
    std::shared_ptr<Instrument> instrument() const { return std::atomic_load(&openInstrument); }
    void setInstrument(std::shared_ptr<Instrument> next) { std::atomic_store(&openInstrument, std::move(next)); }
    // A new worker on this driver's workspace.
    std::shared_ptr<ScanThread> makeWorker();
    // The worker, read and replaced as the instrument is.
    std::shared_ptr<ScanThread> worker() const { return std::atomic_load(&scanThread); }
    // This driver's worker thread has not ended (is still in a run, or stuck past Stop).
    bool workerAlive() const { return workspace->workerSlot->alive(); }
    bool workerRunning() const { return workspace->workerSlot->running(); }
    // The run settings of the next start, taken from the settings and mode flags.
    RunConfig runConfig() const;

    // Both shared so that a worker that is still inside an instrument call keeps
    // them alive after close has let go.
    std::shared_ptr<Instrument> openInstrument;
    std::shared_ptr<ScanThread> scanThread;
    std::atomic<int> status{Closed};
    std::atomic<int> lastError{NoError};

    // Acquisition settings.
    std::atomic<int> scans{16};
    std::atomic<int> files{1};
    std::atomic<int> gain{4};
    std::atomic<int> resolution{8};
    std::atomic<int> zeroFill{1};
    std::atomic<int> apodization{0};
    std::atomic<int> phaseCorrection{0};
    std::atomic<double> laserWavelength{0.63299};
    // The two limits are set and read as one pair, through limitsLock: a run
    // reading them while the host changes them must not get one of each.
    double wavelengthLow = 500.0;
    double wavelengthHigh = 4000.0;
    mutable platform::CriticalSection limitsLock;
    std::atomic<double> sourcePower{0.0};
    // The two texts are written by host threads and read by the worker: both go
    // through textLock.
    wchar_t storageFolder[PathBufferUnits] = {};
    char title[TitleBytes] = {};
    mutable platform::CriticalSection textLock;
    // One open, close or start at a time: two host threads starting at once would
    // prepare the one worker's fields and writers together, and a close would pull
    // the instrument from under a start. The Gram-Schmidt setter takes it too, to
    // test the mode and write the segment settings in one step against a start.
    platform::CriticalSection startLock;
    std::atomic<void*> scanCompleteEvent{nullptr};
    std::atomic<void*> coaddCompleteEvent{nullptr};
    std::atomic<void*> filesCompleteEvent{nullptr};
    std::atomic<void*> errorHandle{nullptr};

    // Run state.
    std::atomic<int> basisSetMode{0};
    std::atomic<int> collectionMode{0};
    std::atomic<int> _scansComplete{0};
    std::atomic<int> filesComplete{0};
    std::atomic<int> filesRetrieved{0};
    std::atomic<int> scanPoints{0};
    std::atomic<double> voltage{0.0};
    std::atomic<double> grammSchmidtValue{0.0};
    char* auditTrail = nullptr; // guarded by auditLock, as are its length and room
    size_t auditTrailLength = 0;
    size_t auditTrailCapacity = 0;
    platform::CriticalSection auditLock;

    // The buffers and the Gram-Schmidt state of runs, made once with the driver.
    const std::shared_ptr<Workspace> workspace;
    GrammSchmidt& gs;

    // RunHost: what a run reports and reads.
    void setStatus(int value) override { status = value; }
    int recordError(int code) override { return setLastError(code); }
    void setScansComplete(int value) override { _scansComplete = value; }
    void setFilesComplete(int value) override { filesComplete = value; }
    void resetRetrievals() override { filesRetrieved = 0; }
    int countRetrieval() override { return ++filesRetrieved; }
    int retrievals() const override { return filesRetrieved; }
    void setScanPoints(int points) override { scanPoints = points; }
    void setVoltage(double volts) override { voltage = volts; }
    void setGrammSchmidtValue(double value) override { grammSchmidtValue = value; }
    void endMode() override;
    void signal(HostEvent event, const wchar_t* line) override;
    TransformSettings transformSettings() const override;
    int64_t scansAskedFor() const override;
    void outputPath(const wchar_t* name, wchar_t (&path)[PathBufferUnits]) const override;
    bool hasStorageFolder() const override;
    void copyTitle(char (&out)[TitleBytes]) const override;
    void withAuditTrail(const std::function<void(const char* trail)>& use) override;

private:
    // A start with the mode flags set for it.
    int startInMode(int basisSet, int collection);
    // Writes `value` through `out`; a null pointer is recorded as InvalidArgument.
    template <class T>
    int getValue(const std::atomic<T>& value, T* out) {
        if (!out) return setLastError(InvalidArgument);
        *out = value;
        return NoError;
    }
    template <class T>
    int setValue(std::atomic<T>& setting, T value) {
        setting = value;
        return NoError;
    }
};

// The module's one driver.
DriverState& driver();
// Replaces the module's driver by a new one with every setting at its initial
// value; for tests, while no host call is running.
void recreateDriver();

} // namespace zvk
