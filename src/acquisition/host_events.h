// The four events a host registers: set by the run as it goes on.
#pragma once

#include <atomic>

namespace zvk {

class Log;

class HostEvents {
public:
    enum Event { ScanComplete, CoaddComplete, FilesComplete, ErrorEvent, Count };

    // Null: none.
    void setHandle(Event event, void* handle) { handles_[event] = handle; }
    void* handle(Event event) const { return handles_[event]; }
    // Sets the host's event (none registered: nothing), tracing `line` first unless
    // it is null.
    void signal(Log& log, Event event, const wchar_t* line) const;

private:
    std::atomic<void*> handles_[Count] = {};
};

} // namespace zvk
