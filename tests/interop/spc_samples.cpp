// Writes one file of each kind the driver produces into the folder named by the
// argument, for check_spc.js to read with an independent SPC reader. The last
// writer is never closed: the program ends as a crash would, without closing files
// or flushing streams.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/multifile_writer.h"
#include "files/spc_writer.h"
#include "log/log.h"

using namespace zvk;

namespace {

// Where the writers here trace: no log file, only the debugger output.
Log traceLog;

std::string folder;
int failures = 0;

std::wstring at(const std::string& name) {
    const std::string path = folder + "/" + name;
    return std::wstring(path.begin(), path.end());
}

void check(int result, const char* what) {
    if (result == 0) return;
    fprintf(stderr, "spc_samples: %s failed: %d\n", what, result);
    ++failures;
}

// Subfile k of a run: exact float values plus one that only a rounding stores.
void subfileValues(int k, double (&values)[4]) {
    const double v[4] = {k + 0.5, k * 0.25, -1.0 - k, 0.1 * (k + 1)};
    for (int i = 0; i < 4; ++i) values[i] = v[i];
}

// Three subfiles taken at 1000, 3000 and 4500 ms into the file `name`. With `copy`,
// the file as it is on disk after the second subfile, while the writer is still
// open, is copied to that name.
void writeRun(MultifileWriter& writer, const char* name, double firstX, double lastX, const char* copy = nullptr) {
    check(writer.open(), "open");
    const double times[3] = {1000.0, 3000.0, 4500.0};
    for (int k = 0; k < 3; ++k) {
        double values[4];
        subfileValues(k, values);
        check(writer.AddData(values, 4, times[k], firstX, lastX), "AddData");
        if (k == 1 && copy) {
            std::ifstream in(folder + "/" + name, std::ios::binary);
            std::ofstream(folder + "/" + copy, std::ios::binary) << in.rdbuf();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: spc_samples FOLDER\n");
        return 2;
    }
    folder = argv[1];

    const double spectrum[4] = {0.5, 0.25, -1.5, 0.1};
    check(writeSpcAbsorbance(traceLog, at("absorbance.spc").c_str(), "absorbance", spectrum, 4, 60000.0, 4000.0, 1000.0,
                             nullptr),
          "absorbance");
    check(writeSpcSinglebeam(traceLog, at("irref.spc").c_str(), "reference", spectrum, 4, 125.5, 400.0, 4000.0,
                             "operator: A. Tester\r\nrun 7"),
          "single beam");
    check(
        writeSpcTransmittance(traceLog, at("transmittance.spc").c_str(), "", spectrum, 4, 0.0, 4000.0, 1000.0, nullptr),
        "transmittance");
    const double interferogram[4] = {-3.0, 7.5, 1e-50, 2.0};
    check(writeSpcInterferogram(traceLog, at("interferogram.spc").c_str(), "ifg", interferogram, 4, 0.0),
          "interferogram");
    const double chromatogram[5] = {0.0, 0.5, 2.25, 1.0, 0.125};
    check(
        writeSpcChromatogram(traceLog, at("irdata.cgm").c_str(), "GC run", chromatogram, 5, 0.0, 0.0, 2.0, "audit", 1),
        "chromatogram");
    check(writeSpcChromatogram(traceLog, at("raw.cgm").c_str(), "GC run", chromatogram, 5, 0.0, 0.0, 2.0, nullptr, 0),
          "chromatogram without the flag");

    MultifileWriter basis(traceLog, at("BasisSet.spc").c_str(), 0, 1);
    writeRun(basis, "BasisSet.spc", 0.0, 3.0);
    basis.close("basis trail");
    MultifileWriter ifg(traceLog, at("irdata_ifg.spc").c_str(), 0, 1);
    writeRun(ifg, "irdata_ifg.spc", 0.0, 3.0);
    ifg.close("collection trail");
    MultifileWriter abs(traceLog, at("irdata.spc").c_str(), 1, 2);
    writeRun(abs, "irdata.spc", 4000.0, 1000.0, "irdata_open_copy.spc");
    abs.close("collection trail");

    MultifileWriter empty(traceLog, at("empty_run.spc").c_str(), 1, 2);
    check(empty.open(), "open");
    empty.close("stopped trail");

    MultifileWriter crashed(traceLog, at("crashed.spc").c_str(), 1, 2);
    writeRun(crashed, "crashed.spc", 4000.0, 1000.0);
    fflush(stderr);
    std::_Exit(failures == 0 ? 0 : 1);
}
