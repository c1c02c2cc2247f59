// A run's output files: the multi-spectrum files opened before it starts and fed
// each completed file, the interim chromatogram, and what its end writes: the
// reference spectrum, or the chromatograms.
#pragma once

#include <memory>

#include "acquisition/file_handoff.h"
#include "acquisition/run_host.h"
#include "files/multifile_writer.h"
#include "platform/platform.h"
#include "processing/gramm_schmidt.h"

namespace zvk {

class RunOutputs {
public:
    // Traces to `log`.
    explicit RunOutputs(Log& log) : log_(log) {}
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;
    ~RunOutputs() { platform::unlockFolder(folderLock_); }

    // Takes the storage folder for a run that writes files and opens the
    // multi-spectrum files of `mode`: 0, or 9 (recorded) with no file left open,
    // also when another run (of this process or another) holds the folder. Every
    // file of the run is replaced through `config.beforeReplace`.
    int open(const RunConfig& config, RunHost& host);
    // Completes and releases the files, storing the audit trail in them, and then
    // the folder.
    void close(RunHost& host);
    // Adds a completed file: its interferogram, and its absorbance spectrum when
    // the run writes one. 0 or 11 (recorded).
    int addFile(const CompletedFile& file, RunHost& host);
    // Rewrites "irdata.cgm" with the chromatogram so far; a failure is recorded and
    // signalled, and the run goes on.
    void writeInterimChromatogram(const GrammSchmidt& grammSchmidt, RunHost& host);
    // The end of a basis-set run: the reference single beam; 0 or 11.
    int writeReference(const double* spectrum, int count, double timestamp, double firstX, double lastX,
                       RunHost& host);
    // The end of a collection run: "raw.cgm" and "irdata.cgm"; 0 or the writer's
    // code.
    int writeChromatograms(const GrammSchmidt& grammSchmidt, RunHost& host);

    // The multi-spectrum files' writers while they are open, else null.
    const MultifileWriter* ifgWriter() const { return ifgFileWriter.get(); }
    const MultifileWriter* absWriter() const { return absFilewriter.get(); }

private:
    Log& log_;
    std::unique_ptr<MultifileWriter> ifgFileWriter;
    std::unique_ptr<MultifileWriter> absFilewriter;
    // The storage folder, held from open to close by a run that writes files: two
    // runs in one folder would write the same files over each other's.
    platform::FolderLock* folderLock_ = nullptr;
    ReplaceHook beforeReplace_ = nullptr;
};

} // namespace zvk
