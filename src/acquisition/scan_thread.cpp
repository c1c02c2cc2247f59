#include "acquisition/scan_thread.h"

#include "files/multifile_writer.h"

namespace zvk {

ScanThread::ScanThread() = default;

ScanThread::~ScanThread() = default;

// The scan loop is not built yet: the worker refuses every run.
void ScanThread::ThreadProc() { startFailedEvent.set(); }

} // namespace zvk
