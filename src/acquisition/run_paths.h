#pragma once

#include "api/driver_state.h"

namespace zvk {

// The storage folder followed by `name` (which begins with "/"). The folder setter
// only accepts folders for which every output name fits.
void outputPath(const wchar_t* name, wchar_t (&path)[PathBufferUnits]);

} // namespace zvk
