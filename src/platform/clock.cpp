#include "platform/clock.h"

#include <atomic>

#include "platform/platform.h"

namespace zvk {

namespace {
std::atomic<ClockSource> clockSource{nullptr};
}

double currentTimeMs() {
    if (ClockSource source = clockSource.load()) return source();
    return static_cast<double>(platform::localFileTime() / 10000u);
}

void setClockSource(ClockSource source) { clockSource = source; }

} // namespace zvk
