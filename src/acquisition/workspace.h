// What a run works in and leaves for the host, made once with the driver: the
// buffers, sized for the longest scan, so a run allocates nothing per scan; the
// run's progress and the handoff of its latest file, which the driver's getters
// read; and the Gram-Schmidt state that outlives runs. The workers that share them
// run one at a time (the slot).
#pragma once

#include <cstdint>
#include <memory>

#include "acquisition/file_handoff.h"
#include "acquisition/run_progress.h"
#include "acquisition/thread_base.h"
#include "common/driver_codes.h"
#include "processing/gramm_schmidt.h"

namespace zvk {

// Each buffer starts on a cache line, so that the vector loops over whole scans
// never straddle lines.
struct Workspace {
    // Provided, so that making one does not zero the handoff's records first.
    Workspace() {}

    alignas(64) int32_t rawScan[MaxScanSamples] = {};       // the scan just fetched
    alignas(64) int32_t referenceScan[MaxScanSamples] = {}; // the run's first scan
    alignas(64) double coaddSum[MaxScanSamples] = {};       // the current file's aligned sum
    alignas(64) int32_t coaddPartial[MaxScanSamples] = {};  // its scans not yet in it (CoaddSum)
    // The background: summed over a basis-set run, then its single-beam spectrum,
    // which later collection runs ratio against. The host clears it before a
    // basis-set run.
    alignas(64) double backgroundSum[MaxScanSamples] = {};
    alignas(64) double spectrumBuffer[MaxScanSamples] = {}; // the current file's spectrum
    double fileTimestamp = 0.0; // instrument time stamp of the current file's first scan
    RunProgress progress;
    FileHandoff handoff;
    GrammSchmidt grammSchmidt;
    std::shared_ptr<WorkerSlot> workerSlot = std::make_shared<WorkerSlot>();
};

} // namespace zvk
