// Single-spectrum SPC files: the reference spectrum, chromatograms and check files.
#pragma once

#include "files/atomic_write.h"

namespace zvk {

class Log;

// SPC unit codes.
constexpr int SpcXArbitrary = 0;
constexpr int SpcXWavenumber = 1;
constexpr int SpcXMinutes = 5;
constexpr int SpcYArbitrary = 0;
constexpr int SpcYInterferogram = 1;
constexpr int SpcYAbsorbance = 2;
constexpr int SpcYTransmission = 128;

// Writes `count` values (x evenly spaced from firstX to lastX) as a file holding one
// spectrum, replacing an existing file whole; after a failure the existing file is
// as it was. `comment` and `logText` are narrow texts or null; `timestamp` is in ms;
// a nonzero `gasChromatogram` marks a gas chromatogram; `durability` says how far the
// file has gone on return; `beforeReplace` is called as writeFileAtomically calls
// it. Traces to `log`. Returns 0, or the operating system's error code.
int writeSpc(Log& log, const wchar_t* path, const char* comment, const double* values, int count, double timestamp,
             int xUnits, int yUnits, double firstX, double lastX, const char* logText, int gasChromatogram,
             Durability durability = Durability::Device, ReplaceHook beforeReplace = nullptr);

// x is the sample index, 0 to count - 1; no log text.
int writeSpcInterferogram(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                          double timestamp);
int writeSpcSinglebeam(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                       double timestamp, double firstX, double lastX, const char* logText,
                       ReplaceHook beforeReplace = nullptr);
int writeSpcTransmittance(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                          double timestamp, double firstX, double lastX, const char* logText);
int writeSpcAbsorbance(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                       double timestamp, double firstX, double lastX, const char* logText,
                       ReplaceHook beforeReplace = nullptr);
// x in minutes.
int writeSpcChromatogram(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                         double timestamp, double firstX, double lastX, const char* logText, int gasChromatogram,
                         Durability durability = Durability::Device, ReplaceHook beforeReplace = nullptr);

} // namespace zvk
