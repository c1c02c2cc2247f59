/*
 * Gives milliseconds from the local wall clock, or from a supplied clock source.
 */
#include "platform/clock.h"

#include "platform/platform.h"

namespace zvk {

// Dividing 100-ns ticks by 10000 in integers drops the sub-millisecond part before conversion.
double currentTimeMs() { return static_cast<double>(platform::localFileTime() / 10000u); }

double currentTimeMs(ClockSource source) { return source ? source() : currentTimeMs(); }

} // namespace zvk
