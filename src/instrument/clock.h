#pragma once

namespace zvk {

// Local wall-clock time in whole milliseconds since 1601-01-01 00:00.
double currentTimeMs();

} // namespace zvk
