// The driver's side of the transform library: interferogram in, single-beam
// spectrum out, in place.
#pragma once

#include <string>

#include "nuvra.h"
#include "platform/platform.h"

namespace zvk {

class Log;

// E_POINTER, for a null buffer.
constexpr int PointerError = static_cast<int>(0x80004003u);

// Transforms `count` interferogram points in `buffer` into a spectrum over the
// range firstX..lastX (cm-1), which the library snaps to its grid; on 0, buffer,
// count, firstX and lastX describe the spectrum. The buffer holds at least the
// larger of count and 32766 values. laserWavelength is in micrometres. Other
// results: the system's code when the library cannot be loaded or has no entry, -1
// on later calls without an entry, PointerError, or the library's code.
int transformInterferogram(Log& log, double* buffer, int* count, int zeroFill, double laserWavelength, double* firstX,
                           double* lastX, int phaseCorrection, int apodization);

// The loading rules behind transformInterferogram: the library is loaded on first
// use, and a failed load is tried again on the next call; the entry is looked up
// once. Both then stay for the life of the process.
class TransformLibraryLink {
public:
    // The library is looked for in `folder` first (null: the driver's own folder),
    // then by the system's search for `fileName` alone.
    TransformLibraryLink(const char* folder, const char* fileName);

    int transformInterferogram(Log& log, double* buffer, int* count, int zeroFill, double laserWavelength,
                               double* firstX, double* lastX, int phaseCorrection, int apodization);

private:
    // 0 with the entry (null when the library has none), or the load's error code.
    int resolve(Log& log, nuvra::Entry* entry);

    platform::CriticalSection lock_; // a host thread and the worker may both be first
    const bool ownFolder_;
    const std::string folder_;
    const std::string fileName_;
    platform::Library* library_ = nullptr;
    nuvra::Entry entry_ = nullptr;
};

} // namespace zvk
