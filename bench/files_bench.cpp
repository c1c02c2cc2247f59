// What the crash-safe multi-spectrum writer costs per subfile: AddData (convert the
// values, write, flush, then write and flush the header's subfile count) against a
// plain fwrite and flush of the same bytes, timed side by side in the same run.
// The benchmark's time is AddData's; "ratio_to_plain_write" compares the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/multifile_writer.h"
#include "log/log.h"

namespace {

// Where the writers here trace: no log file, only the debugger output.
zvk::Log traceLog;

using Clock = std::chrono::steady_clock;

// Both files start again after this many subfiles, so they stay at a few tens of MB.
constexpr int64_t SubfilesPerFile = 256;

std::string tempPath(const char* name) {
    const char* base = getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/zvk-bench-" + std::to_string(getpid()) + "-" + name;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_AddDataAgainstPlainWrite(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    std::vector<double> values(points);
    for (int i = 0; i < points; ++i) values[i] = std::sin(i * 0.01);
    const std::vector<float> floats(values.begin(), values.end());
    const unsigned char subheader[32] = {};

    const std::string writerPath = tempPath("writer.spc");
    const std::string plainPath = tempPath("plain.spc");
    zvk::MultifileWriter writer(traceLog, std::wstring(writerPath.begin(), writerPath.end()).c_str(), 1, 2);
    FILE* plain = nullptr;
    double writerSeconds = 0.0;
    double plainSeconds = 0.0;
    int64_t subfiles = 0;
    for (auto _ : state) {
        if (subfiles % SubfilesPerFile == 0) {
            writer.close(nullptr);
            if (plain) fclose(plain);
            plain = fopen(plainPath.c_str(), "wb");
            if (writer.open() != 0 || !plain) {
                state.SkipWithError("cannot create the files");
                break;
            }
        }
        const Clock::time_point start = Clock::now();
        const int result = writer.AddData(values.data(), points, 1000.0 * subfiles, 4000.0, 700.0);
        const Clock::time_point added = Clock::now();
        fwrite(subheader, sizeof subheader, 1, plain);
        fwrite(floats.data(), sizeof(float), floats.size(), plain);
        fflush(plain);
        const Clock::time_point written = Clock::now();
        if (result != 0) {
            state.SkipWithError("AddData failed");
            break;
        }
        writerSeconds += seconds(added - start);
        plainSeconds += seconds(written - added);
        state.SetIterationTime(seconds(added - start));
        ++subfiles;
    }
    writer.close(nullptr);
    if (plain) fclose(plain);
    remove(writerPath.c_str());
    remove(plainPath.c_str());
    state.SetBytesProcessed(subfiles * static_cast<int64_t>(32 + sizeof(float) * points));
    if (plainSeconds > 0.0) state.counters["ratio_to_plain_write"] = writerSeconds / plainSeconds;
}
BENCHMARK(BM_AddDataAgainstPlainWrite)->Arg(1024)->Arg(32767)->UseManualTime();

} // namespace
