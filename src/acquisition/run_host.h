// What a run is given and how it reaches the rest of the driver: its configuration,
// taken by value at start, and the few things it asks of the driver while it goes
// on.
#pragma once

#include <memory>

#include "acquisition/audit_trail.h"
#include "acquisition/host_events.h"
#include "acquisition/settings.h"
#include "common/driver_codes.h"
#include "files/atomic_write.h"
#include "platform/clock.h"

namespace zvk {

class Instrument;

enum class RunMode : int { Coadd, BasisSet, Collection };

struct RunConfig {
    RunMode mode = RunMode::Coadd;
    int scansPerFile = 0;
    int filesPerRun = 1; // 0 or less: until stopped
    std::shared_ptr<Instrument> instrument;
    // The driver's clock, for the run's time limits and the scan times (null: the
    // wall clock), and the call made before each output file is replaced (null: none).
    ClockSource clock = nullptr;
    ReplaceHook beforeReplace = nullptr;
};

class RunHost {
public:
    virtual void setStatus(int status) = 0;
    // Records `code` as the last error (the status becomes Error); returns it.
    virtual int recordError(int code) = 0;
    // The run's mode is over (its end has begun, or Stop gave up on it): the mode
    // flags clear.
    virtual void endMode() = 0;
    // The settings the run reads while it goes on.
    virtual const Settings& settings() const = 0;
    virtual const HostEvents& events() const = 0;
    virtual AuditTrail& auditTrail() = 0;

protected:
    ~RunHost() = default;
};

} // namespace zvk
