// The simulator's data file: whatever the file holds, the setter's check and the
// playback of its scans end with a code or an empty fetch, never a crash or a read
// beyond a buffer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"
#include "zvkInstrument.h"

using namespace zvk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A file in memory, named by its descriptor: rewriting a file on disk for every
    // input cost a truncation that waited for the device.
    static const int fd = memfd_create("zvk-data-file", 0);
    static const std::wstring wpath = fuzz::widen("/proc/self/fd/" + std::to_string(fd));
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        abort();
    spectrometer_setSimulatorDataFile(wpath.c_str());

    // Played back whether or not the setter accepted it: the file may change after
    // it was checked.
    static ZVKSimulator simulator(std::make_shared<Log>());
    static int samples[MaxScanSamples];
    simulator.SetSimulatorSampleTime(0);
    simulator.SetSimulatorDataFile(wpath.c_str());
    for (int i = 0; i < 5; ++i) {
        int count = -1;
        double timestamp = 0;
        simulator.GetData(samples, &count, &timestamp);
        if (count < 0 || count > MaxScanSamples) __builtin_trap();
    }
    return 0;
}
