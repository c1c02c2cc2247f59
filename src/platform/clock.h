#pragma once

namespace zvk {

// Local wall-clock time in whole milliseconds since 1601-01-01 00:00.
double currentTimeMs();

// Tests replace the clock to run the driver's time limits without waiting them
// out; null restores the wall clock.
using ClockSource = double (*)();
void setClockSource(ClockSource source);

} // namespace zvk
