// The driver: one object holding everything the exported interface works on, and
// doing what each export asks. The exports find the one module-wide instance
// through driver(); below it, module-wide is only what the system has once: the
// debug output, the USB driver, the transform library once loaded, the platform's
// wait service. What the driver meets outside it (the clock, the USB driver, the
// step that replaces a file) it is given at construction, as its Services; its log
// ("zvkDLL.log") it owns. It hands both down to what it makes.
//
// It owns records with one writer each: the settings (the host's setters), the
// host's events, the audit trail, and in the workspace the run's progress and the
// handoff of its latest file (the run). It keeps the lifecycle, the locks, the
// instrument and the worker itself. Scalars shared by host threads and the worker
// are atomics: each is read and written whole and the last writer wins.
#pragma once

#include <atomic>
#include <memory>

#include "acquisition/run_host.h"
#include "acquisition/workspace.h"
#include "common/driver_codes.h"
#include "files/atomic_write.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace zvk {

class Instrument;
class Log;
class ScanThread;
class UsbDriver;

// What a driver uses of the world outside it; null is the system's own. Tests give
// their stand-ins here.
struct Services {
    // The clock of the run's time limits, the diagnostics' limit and the scan times.
    ClockSource clock = nullptr;
    // The USB driver below the links of the instruments this driver opens.
    UsbDriver* usb = nullptr;
    // Called before each file the driver writes replaces the old one.
    ReplaceHook beforeReplace = nullptr;
};

constexpr int DllVersion = 90314;

class DriverState final : public RunHost, public std::enable_shared_from_this<DriverState> {
public:
    explicit DriverState(Services services = {});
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
    std::shared_ptr<Instrument> instrument() const { return std::atomic_load(&instrument_); }
    void setInstrument(std::shared_ptr<Instrument> next) { std::atomic_store(&instrument_, std::move(next)); }
    // A new worker on this driver's workspace.
    std::shared_ptr<ScanThread> makeWorker();
    // The worker, read and replaced as the instrument is.
    std::shared_ptr<ScanThread> worker() const { return std::atomic_load(&scanThread); }
    void setWorker(std::shared_ptr<ScanThread> next) { std::atomic_store(&scanThread, std::move(next)); }
    // This driver's worker thread has not ended (is still in a run, or stuck past Stop).
    bool workerAlive() const { return workspace_->workerSlot->alive(); }
    bool workerRunning() const { return workspace_->workerSlot->running(); }
    // The run settings of the next start, taken from the settings and the mode.
    RunConfig runConfig() const;
    // The kind of run the next start makes.
    void setMode(RunMode mode);

    // What tests look at, and set where no export sets it alone (a storage folder
    // without its log file, or none; events without their trace lines).
    Settings& editSettings() { return settings_; }
    HostEvents& editEvents() { return events_; }
    int status() const { return status_; }
    int lastError() const { return lastError_; }
    bool inBasisSetMode() const { return basisSetMode_ != 0; }
    bool inCollectionMode() const { return collectionMode_ != 0; }
    const RunProgress& progress() const { return workspace_->progress; }
    Workspace& workspace() { return *workspace_; }
    Log& log() { return *log_; }
    const std::shared_ptr<Log>& sharedLog() const { return log_; }

    // RunHost: what a run asks of the driver.
    void setStatus(int value) override { status_ = value; }
    int recordError(int code) override { return setLastError(code); }
    void endMode() override;
    const Settings& settings() const override { return settings_; }
    const HostEvents& events() const override { return events_; }
    AuditTrail& auditTrail() override { return auditTrail_; }

private:
    // A start with the mode set for it.
    int startInMode(RunMode mode);
    // Writes `value` through `out`; a null pointer is recorded as InvalidArgument.
    template <class T>
    int getValue(T value, T* out) {
        if (!out) return setLastError(InvalidArgument);
        *out = value;
        return NoError;
    }
    int storeHandle(HostEvents::Event event, void* handle, const wchar_t* logLine);

    // Shared with the instruments and the worker: one stuck in a call past Stop
    // may still trace after the driver has gone.
    const std::shared_ptr<Log> log_;
    // Both shared so that a worker that is still inside an instrument call keeps
    // them alive after close has let go.
    std::shared_ptr<Instrument> instrument_;
    std::shared_ptr<ScanThread> scanThread;
    std::atomic<int> status_{Closed};
    std::atomic<int> lastError_{NoError};
    // Which run the next start makes.
    std::atomic<int> basisSetMode_{0};
    std::atomic<int> collectionMode_{0};
    // One open, close or start at a time: two host threads starting at once would
    // prepare the one worker's fields and writers together, and a close would pull
    // the instrument from under a start. The Gram-Schmidt setter takes it too, to
    // test the mode and write the segment settings in one step against a start.
    platform::CriticalSection startLock_;

    Settings settings_;
    HostEvents events_;
    AuditTrail auditTrail_;
    // The buffers, the run's progress, the handoff of its latest file and the
    // Gram-Schmidt state of runs, made once with the driver.
    const std::shared_ptr<Workspace> workspace_;
    const Services services_;
};

// The module's one driver.
DriverState& driver();
// Replaces the module's driver by a new one with every setting at its initial
// value, made with `services`; for tests, while no host call is running.
void recreateDriver(Services services = {});

} // namespace zvk
