/*
 * Signals one host-registered event through its stored handle, doing nothing when no handle is
 * registered.
 */
#include "acquisition/host_events.h"

#include "log/log.h"
#include "platform/platform.h"

namespace zvk {

void HostEvents::signal(Log& log, Event event, const wchar_t* line) const {
    void* const handle = handles_[event];
    if (!handle) return;
    if (line) debugPrint(log, L"%ls", line);
    platform::setHostEvent(handle);
}

} // namespace zvk
