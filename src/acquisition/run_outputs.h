// A run's output files: the multi-spectrum files opened before it starts and fed
// a spectrum per file, the interim chromatogram, and what its end writes: the
// reference spectrum, or the chromatograms.
#pragma once

#include <memory>

#include "acquisition/run_host.h"
#include "files/multifile_writer.h"
#include "platform/platform.h"
#include "processing/gramm_schmidt.h"

namespace zvk {

class RunOutputs {
public:
    RunOutputs() = default;
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;
    ~RunOutputs() { platform::unlockFolder(folderLock); }

    // Takes the storage folder for a run that writes files and opens the
    // multi-spectrum files of `mode`: 0, or 9 (recorded) with no file left open,
    // also when another run (of this process or another) holds the folder.
    int open(RunMode mode, RunHost& host);
    // Completes and releases the files, storing the audit trail in them, and then
    // the folder.
    void close(RunHost& host);
    // Adds a completed file: its interferogram of `points` samples (trimmed as the
    // host sees it), and its absorbance spectrum when the run writes one. 0 or 11
    // (recorded).
    int addFile(const double* interferogram, int points, double timestamp, const double* absorbance, int count,
                double firstX, double lastX, RunHost& host);
    // Rewrites "irdata.cgm" with the chromatogram so far; a failure is recorded and
    // signalled, and the run goes on.
    void writeInterimChromatogram(const GrammSchmidt& gs, RunHost& host);
    // The end of a basis-set run: the reference single beam; 0 or 11.
    int writeReference(const double* spectrum, int count, double timestamp, double firstX, double lastX,
                       RunHost& host);
    // The end of a collection run: "raw.cgm" and "irdata.cgm"; 0 or the writer's
    // code.
    int writeChromatograms(const GrammSchmidt& gs, RunHost& host);

    std::unique_ptr<MultifileWriter> ifgFileWriter;
    std::unique_ptr<MultifileWriter> absFilewriter;

private:
    // The storage folder, held from open to close by a run that writes files: two
    // runs in one folder would write the same files over each other's.
    platform::FolderLock* folderLock = nullptr;
};

} // namespace zvk
