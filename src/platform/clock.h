#pragma once

namespace zvk {

// Local wall-clock time in whole milliseconds since 1601-01-01 00:00.
double currentTimeMs();

// A clock the driver is given (tests give one that runs the driver's time limits
// without waiting them out); null is the wall clock.
using ClockSource = double (*)();
// The time on `source`, in the same unit as currentTimeMs().
double currentTimeMs(ClockSource source);

} // namespace zvk
