// What a run is given and how it reaches the rest of the driver: its configuration,
// taken by value at start, and the one interface it reports through and reads the
// settings from that may change while it goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/driver_codes.h"

namespace zvk {

class ZVK;

enum class RunMode : int { Coadd, BasisSet, Collection };

struct RunConfig {
    RunMode mode = RunMode::Coadd;
    int scansPerFile = 0;
    int filesPerRun = 1; // 0 or less: until stopped
    std::shared_ptr<ZVK> instrument;
};

// The transform's settings, read afresh at each file completion and at the end of
// a basis-set run: a host may change them while a run goes on.
struct TransformSettings {
    int zeroFill = 1;
    double laserWavelength = 0.0;
    double firstX = 0.0; // copies of the limits: the transform's range never changes them
    double lastX = 0.0;
    int phaseCorrection = 0;
    int apodization = 0;
};

class RunHost {
public:
    enum HostEvent { ScanComplete, CoaddComplete, FilesComplete, ErrorEvent };

    // Reports.
    virtual void setStatus(int status) = 0;
    // Records `code` as the last error (the status becomes Error); returns it.
    virtual int recordError(int code) = 0;
    virtual void setScansComplete(int scans) = 0;
    virtual void setFilesComplete(int files) = 0;
    virtual void resetRetrievals() = 0;
    // A host fetched the latest absorbance spectrum: the new count.
    virtual int countRetrieval() = 0;
    virtual int retrievals() const = 0;
    virtual void setScanPoints(int points) = 0;
    virtual void setVoltage(double volts) = 0;
    virtual void setGrammSchmidtValue(double value) = 0;
    // The run's mode is over (its end has begun, or Stop gave up on it): the mode
    // flags clear.
    virtual void endMode() = 0;
    // Sets the host's event (none registered: nothing), tracing `line` first
    // unless it is null.
    virtual void signal(HostEvent event, const wchar_t* line) = 0;

    // Settings read live, when the run needs them.
    virtual TransformSettings transformSettings() const = 0;
    // Files times scans of the settings, in 64 bits.
    virtual int64_t scansAskedFor() const = 0;
    // The storage folder followed by `name` (which begins with "/").
    virtual void outputPath(const wchar_t* name, wchar_t (&path)[PathBufferUnits]) const = 0;
    virtual bool hasStorageFolder() const = 0;
    virtual void copyTitle(char (&out)[TitleBytes]) const = 0;
    // Runs `use` with the audit trail (null: none), which no one changes meanwhile.
    virtual void withAuditTrail(const std::function<void(const char* trail)>& use) = 0;

protected:
    ~RunHost() = default;
};

} // namespace zvk
