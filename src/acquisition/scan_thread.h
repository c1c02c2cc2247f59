// The acquisition worker and its handoff records.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "acquisition/thread_base.h"
#include "platform/platform.h"

namespace zvk {

class MultifileWriter;

constexpr int ScanBufferCapacity = 32768;

// One handoff record: the worker stores a completed file, a host thread copies it.
struct ScanBuffer {
    int points = 0;
    double firstX = 0.0;
    double lastX = 0.0;
    double timestamp = 0.0;
    double gsValue = 0.0;
    uint16_t state = 1; // 1 at construction; 4 added once data is stored
    double data[ScanBufferCapacity] = {};
    platform::CriticalSection lock;
};

class ScanThread : public CThreadBase {
public:
    ScanThread();
    ~ScanThread();

    std::atomic<int> scansPerFile{0};
    std::atomic<int> filesPerRun{1};
    ScanBuffer ifgBuffers[2];
    ScanBuffer absBuffers[2];
    int writeBufferIndex = 0;
    std::atomic<int> readyScanBufferIndex{-1};
    int referenceZpd = 0;
    std::unique_ptr<MultifileWriter> ifgFileWriter;
    std::unique_ptr<MultifileWriter> absFilewriter;

protected:
    void ThreadProc() override;
};

} // namespace zvk
