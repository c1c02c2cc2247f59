// Writers that append one record after another to a file that stays open for a run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "files/atomic_write.h"

namespace zvk {

class Log;

class DatafileWriter {
public:
    // Paths hold at most this many characters and a terminator.
    static constexpr int MaxPathChars = 519;

    // `beforeReplace` is called as writeFileAtomically calls it, when the file is
    // created. Traces to `log`.
    DatafileWriter(Log& log, const wchar_t* path, ReplaceHook beforeReplace = nullptr);
    DatafileWriter(const DatafileWriter&) = delete;
    DatafileWriter& operator=(const DatafileWriter&) = delete;

    // Appends one record of `points` values taken at `timestamp` (ms), x evenly
    // spaced from firstX to lastX. Returns 0 or an operating-system error code.
    virtual int AddData(const double* values, int points, double timestamp, double firstX, double lastX) = 0;
    // Creates the file, replacing an existing one whole; 0 when it is already open.
    virtual int open();
    // Completes and closes the file; `logText` (narrow, or null) is stored with it.
    virtual void close(const char* logText);
    // A writer freed while open closes its file as it stands.
    virtual ~DatafileWriter();

protected:
    // What a new file holds before its first record; 0 or an error code.
    virtual int writeEmptyFile(FILE*) { return 0; }

    Log& log_;
    wchar_t path[MaxPathChars + 1];
    FILE* file = nullptr;

private:
    int pathError_ = 0; // why `path` could not be kept, or 0
    const ReplaceHook beforeReplace_;
};

// A multi-spectrum SPC file: one subfile per AddData. Every complete subfile reaches
// the operating system, with the header's subfile count, before AddData returns, so
// the file is valid and holds every completed subfile at every moment of a run.
class MultifileWriter : public DatafileWriter {
public:
    static constexpr int MaxPoints = 32768;

    MultifileWriter(Log& log, const wchar_t* path, int xUnits, int yUnits, ReplaceHook beforeReplace = nullptr);

    int AddData(const double* values, int points, double timestamp, double firstX, double lastX) override;
    int open() override;
    void close(const char* logText) override;

protected:
    int writeEmptyFile(FILE* to) override;
    bool writeHeader(FILE* to, int points, double firstX, double lastX) const;

    int headerWritten = 0;        // set once the main header was written
    uint32_t nextSubfilePos = 0;  // just after the last complete subfile
    double firstTimestamp = 0.0;  // ms, of the first subfile
    float floatBuffer[MaxPoints]; // one subfile's values, converted
    int xUnits;
    int yUnits;
    int subfileCount = 0; // subfiles written completely
};

} // namespace zvk
