// The driver's status and last error as a host reads them, through the exports.
#pragma once

#include "zvkInstrument.h"

namespace zvk {
namespace test {

inline int driverLastError() {
    int e = -1;
    spectrometer_getLastError(&e);
    return e;
}

inline int driverStatus() {
    int s = -1;
    spectrometer_getStatus(&s);
    return s;
}

} // namespace test
} // namespace zvk
