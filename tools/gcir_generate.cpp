// Writes the simulator's data files for a synthetic GC-IR run: a background file
// and a GC run in which compounds elute with Gaussian profiles.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "gcir_synthesis.h"
#include "platform/platform.h"

namespace {

using namespace zvk::gcir;

// Printed on --help, and after the message of every argument error.
const char* const Usage =
    "usage: gcir_generate [options]\n"
    "  --background FILE       background scans (default background.spc)\n"
    "  --run FILE              GC run scans (default gcrun.spc)\n"
    "  --resolution 4|8|16     points per scan for that resolution in cm-1 (default 8)\n"
    "  --points N              points per scan instead, 256 to 32768\n"
    "  --background-scans N    default 64\n"
    "  --run-scans N           default 1200 (5 minutes at 250 ms)\n"
    "  --scan-period MS        time between scans, default 250 (the simulator's pace)\n"
    "  --snr X                 one scan's RMS signal-to-noise at the single beam's maximum, default 5000\n"
    "  --peak-volts V          centreburst of the background, default 1.0\n"
    "  --compound NAME:RT:W:A  elutes at RT s with a standard deviation of W s and the absorbance A\n"
    "                          at its strongest band; repeatable (default methanol:40:2.5:0.4\n"
    "                          acetone:90:3:0.6 toluene:180:4:0.5)\n"
    "  --seed N                noise seed, default 1: the same seed gives the same files\n"
    "  --list                  the built-in compounds and their bands\n";

// Exits with 2, which marks bad arguments; write exits with 1. Being noreturn lets callers use it
// on paths that return a value.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "gcir_generate: %s\n%s", message.c_str(), Usage);
    std::exit(2);
}

// Rejects empty text, trailing characters, a range error from strtod and values outside [low,
// high]. The negated comparison also rejects NaN, because every comparison with NaN is false.
double number(const std::string& text, double low, double high, const char* what) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(value >= low && value <= high))
        fail(std::string("bad ") + what + " '" + text + "'");
    return value;
}

// The value must also be whole: "8.5" is refused, while "1e3" passes as 1000.
int whole(const std::string& text, int low, int high, const char* what) {
    const double value = number(text, low, high, what);
    if (value != static_cast<int>(value)) fail(std::string("bad ") + what + " '" + text + "'");
    return static_cast<int>(value);
}

// Splits on every ':' and needs exactly four parts, so "methanol:40:2.5" is refused. An empty
// field fails later in number.
Elution elution(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ':')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 4) fail("a compound is NAME:RT:W:A, not '" + text + "'");
    const Compound* compound = findCompound(parts[0]);
    if (!compound) fail("unknown compound '" + parts[0] + "' (see --list)");
    return {compound, number(parts[1], 0, 1e6, "retention time"), number(parts[2], 0.01, 1e4, "peak width"),
            number(parts[3], 0, 5, "absorbance")};
}

void list() {
    for (const Compound& c : compounds()) {
        std::printf("%s:", c.name.c_str());
        for (const Band& b : c.bands) std::printf(" %.0f", b.centre);
        std::printf(" cm-1\n");
    }
}

// Uses the locale set in main. The buffer has one slot per byte plus the NUL, and the
// multibyte-to-wide conversion never yields more wide characters than there are bytes; the resize
// then drops the unused slots.
std::wstring widePath(const std::string& path) {
    std::wstring wide(path.size() + 1, L'\0');
    const size_t n = std::mbstowcs(&wide[0], path.c_str(), wide.size());
    if (n == static_cast<size_t>(-1)) fail("cannot read the path '" + path + "'");
    wide.resize(n);
    return wide;
}

// A nonzero result from writeScanFile ends the run with exit code 1 after its error is printed.
void write(const std::string& path, int scans, const RunSettings& settings,
           const std::function<std::vector<double>(int)>& scan) {
    if (const int rc = writeScanFile(widePath(path).c_str(), scans, settings.scanPeriod, scan)) {
        std::fprintf(stderr, "gcir_generate: cannot write %s (error %d)\n", path.c_str(), rc);
        std::exit(1);
    }
    std::printf("%s: %d scans of %d points\n", path.c_str(), scans, settings.points);
}

} // namespace

int main(int argc, char** argv) {
    // Lets the multibyte-to-wide conversion decode paths in the user's encoding.
    std::setlocale(LC_ALL, "");
    // The writers' trace lines are the driver's, not this tool's.
    zvk::platform::setDebugSink([](const char*) {});

    RunSettings settings;
    std::string backgroundPath = "background.spc";
    std::string runPath = "gcrun.spc";
    int backgroundScans = 64;
    int runScans = 1200;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Options come in pairs. --list and --help act at once and end the run, ignoring whatever
    // follows them.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--list") {
            list();
            return 0;
        }
        if (option == "--help") {
            std::printf("%s", Usage);
            return 0;
        }
        // Every other option needs a value after it.
        if (i + 1 >= args.size()) fail("missing value after " + option);
        const std::string& value = args[++i];
        if (option == "--background")
            backgroundPath = value;
        else if (option == "--run")
            runPath = value;
        else if (option == "--resolution") {
            // Any whole number up to 1000 is parsed; pointsForResolution returns 0 for one it does
            // not support, and that is refused. A later --points still overrides it, since later
            // options win.
            settings.points = pointsForResolution(whole(value, 0, 1000, "resolution"));
            if (settings.points == 0) fail("the resolution is 4, 8 or 16");
        } else if (option == "--points")
            settings.points = whole(value, 256, 32768, "point count");
        else if (option == "--background-scans")
            backgroundScans = whole(value, 1, 1000000, "scan count");
        else if (option == "--run-scans")
            runScans = whole(value, 1, 1000000, "scan count");
        else if (option == "--scan-period")
            settings.scanPeriod = number(value, 1, 1e6, "scan period") / 1000.0;
        else if (option == "--snr")
            settings.snr = number(value, 1, 1e9, "signal-to-noise ratio");
        else if (option == "--peak-volts")
            settings.peakVolts = number(value, 1e-6, 100, "centreburst");
        else if (option == "--compound")
            settings.elutions.push_back(elution(value));
        else if (option == "--seed")
            settings.seed = static_cast<uint64_t>(number(value, 0, 9007199254740992.0, "seed"));
        else
            fail("unknown option " + option);
    }
    // The three defaults apply only when no --compound was given; any --compound replaces all of
    // them.
    if (settings.elutions.empty())
        settings.elutions = {elution("methanol:40:2.5:0.4"), elution("acetone:90:3:0.6"), elution("toluene:180:4:0.5")};

    // One generator serves both files, the background first and then the run.
    const Generator generator(settings);
    write(backgroundPath, backgroundScans, settings, [&](int i) { return generator.backgroundScan(i); });
    write(runPath, runScans, settings, [&](int i) { return generator.runScan(i); });
    return 0;
}
