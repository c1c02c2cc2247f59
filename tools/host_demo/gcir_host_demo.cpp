// A GC-IR host, built only on the public header and the shared library: it runs a
// background (basis-set) run and then a collection run on the simulator, fetches
// every file's absorbance spectrum and Gram-Schmidt value as the coadd event
// arrives, and reports the chromatogram's peaks and their strongest bands.
// The same program runs on Windows (Win32 events, WaitForMultipleObjects) and on
// Linux (eventfd, poll); only the few lines of the system edge below differ.
#include <zvkInstrument.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Parses the command line, creates the four driver events and registers them, then opens the
// simulator with the storage folder, scan count and sample time set. Two runs follow in order: a
// background run started by spectrometer_collectBasisSet and fed from the background data file,
// then a collection run started by spectrometer_startCollection and fed from the GC run file. Both
// runs go through runToEnd, whose callback fetches each finished file into a FileResult vector.
// After spectrometer_close the program works only on those vectors: an optional JSON dump, peak
// finding on the Gram-Schmidt values, band listing, and gnuplot plots.
struct Options {
    std::string background;
    std::string run;
    std::string folder;
    std::string plots;
    std::string dump; // JSON of everything the host fetched, for checking the files
    bool drawPlots = true;
    int basisFiles = 8;
    // main replaces 0 with the file's scan count divided by --scans; for example, 400 scans at 4
    // per file give 100 files.
    int runFiles = 0; // 0: as many as the run file holds
    int scans = 4;
    int sampleTimeMs = 20;
};

struct FileResult {
    double stamp;    // of the absorbance spectrum (background runs: of the interferogram)
    double ifgStamp; // of the interferogram
    // Set only for collection files, as milliseconds since the first collection file's stamp
    // divided by 60000; background entries keep 0.
    double minutes;
    double gsValue;
    double firstX, lastX;
    std::vector<double> absorbance;
    std::vector<double> interferogram;
};

struct Peak {
    // Position in the results vector, so the plot and the band report can reach that file's
    // absorbance spectrum.
    size_t index;
    double minutes;
    // Gram-Schmidt value above the chromatogram's median baseline, not the raw value.
    double height;
};

// Every fatal path ends here; exit status 1 tells it apart from usage errors, which exit with 2.
[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "\ngcir-demo: %s\n", message.c_str());
    spectrometer_close();
    exit(1);
}

// The system edge. Paths are UTF-8 in the rest of the program; the driver takes
// them wide (UTF-16 on Windows, UTF-32 on Linux).
#ifdef _WIN32

std::wstring widen(const std::string& s) {
    // The first call, with no buffer, returns the number of wide characters needed; the second
    // call fills the string sized from it.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &wide[0], n);
    return wide;
}

// The arguments as typed, whatever the code page: from the wide command line.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) fail("cannot read the command line");
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        // With a length of -1 the count includes the terminating null, which is why the string is
        // shortened by one below.
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], n, nullptr, nullptr);
        arg.resize(static_cast<size_t>(n) - 1); // the terminator
        args.push_back(arg);
    }
    // CommandLineToArgvW returns one block of memory that is released with LocalFree.
    LocalFree(wide);
    return args;
}

FILE* openFile(const std::string& path, const char* mode) { return _wfopen(widen(path).c_str(), widen(mode).c_str()); }
void makeFolder(const std::string& path) { CreateDirectoryW(widen(path).c_str(), nullptr); }
int runGnuplot(const std::string& script) { return _wsystem((L"gnuplot \"" + widen(script) + L"\"").c_str()); }

// A manual-reset event the driver sets; taking it resets it.
class Event {
public:
    // Manual reset (TRUE) keeps the event set until take() resets it; it starts unset (FALSE) and
    // has no name.
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!handle_) fail("cannot create events");
    }
    ZvkEventHandle handle() const { return handle_; }
    // True if it had been set. A set between the test and the reset is taken with
    // this one: the host fetches the data after it.
    bool take() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0 && ResetEvent(handle_); }
    // Waits until one of the events is set; false after timeoutMs without one.
    template <size_t N>
    static bool waitAny(const Event* const (&events)[N], int timeoutMs) {
        HANDLE handles[N];
        for (size_t i = 0; i < N; ++i) handles[i] = events[i]->handle_;
        // A wait over all N handles without waitAll returns WAIT_OBJECT_0 + i for a set event;
        // WAIT_TIMEOUT and WAIT_FAILED lie outside that range and give false. The wait does not
        // reset a manual-reset event, so take() still has to follow.
        return WaitForMultipleObjects(N, handles, FALSE, static_cast<DWORD>(timeoutMs)) < WAIT_OBJECT_0 + N;
    }

private:
    HANDLE handle_;
};

#else

// UTF-8 to UTF-32, the reverse of what the driver does with wide paths.
std::wstring widen(const std::string& s) {
    std::wstring wide;
    for (size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        // The lead byte gives the count of continuation bytes: 0xxxxxxx has 0, 110xxxxx 1,
        // 1110xxxx 2, 11110xxx 3. A stray continuation byte (10xxxxxx) gets 4 and is rejected, as
        // is a sequence cut off by the end of the string.
        const size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 4;
        if (extra > 3 || i + extra >= s.size()) fail("the path " + s + " is not UTF-8");
        // The mask keeps the lead byte's payload bits. For "é", bytes C3 A9: extra is 1, c = 0xC3
        // & 0x3F = 0x03, and the loop gives 0x03 << 6 | 0x29 = 0xE9.
        wchar_t c = lead & (0x7F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) fail("the path " + s + " is not UTF-8");
            c = c << 6 | (next & 0x3F);
        }
        wide += c;
        i += extra + 1;
    }
    return wide;
}

// On Linux the arguments are used as raw bytes; only the paths handed to the driver go through
// widen.
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
FILE* openFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }
// Failures such as an existing folder are ignored here, and the same holds for CreateDirectoryW on
// Windows; a folder that cannot be written shows up later when setStorageFolder fails.
void makeFolder(const std::string& path) { mkdir(path.c_str(), 0777); }
int runGnuplot(const std::string& script) { return system(("gnuplot '" + script + "'").c_str()); }

// An eventfd the driver sets by writing to it; taking it reads (and so resets) it.
class Event {
public:
    // EFD_NONBLOCK makes the read in take() return at once with an error when the counter is zero,
    // instead of blocking.
    Event() : fd_(eventfd(0, EFD_NONBLOCK)) {
        if (fd_ < 0) fail("cannot create events");
    }
    // The descriptor travels in the opaque handle type by way of intptr_t.
    ZvkEventHandle handle() const { return reinterpret_cast<ZvkEventHandle>(static_cast<intptr_t>(fd_)); }
    // True if it had been set.
    bool take() const {
        uint64_t count = 0;
        // Reading an eventfd returns its counter and sets it to zero, so several signals between
        // two takes count as one.
        return read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
    }
    // Waits until one of the events is set; false after timeoutMs without one.
    template <size_t N>
    static bool waitAny(const Event* const (&events)[N], int timeoutMs) {
        pollfd fds[N];
        for (size_t i = 0; i < N; ++i) fds[i] = {events[i]->fd_, POLLIN, 0};
        // Poll only reports that an event is readable and does not consume it. A timeout returns 0
        // and an error returns -1, and both give false.
        return poll(fds, N, timeoutMs) > 0;
    }

private:
    int fd_;
};

#endif

void usage() {
    fprintf(stderr,
            "usage: gcir-demo --background FILE --run FILE --folder DIR [--plots DIR]\n"
            "                 [--basis-files N] [--files N] [--scans N] [--sample-time MS] [--dump FILE]\n"
            "                 [--no-plots]\n");
    exit(2);
}

// args[0], the program name, is skipped. Each option except --no-plots takes the next argument as
// its value, and an unknown option or a missing value exits through usage. atoi turns text that is
// not a number into 0.
Options parse(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--no-plots") {
            o.drawPlots = false;
            continue;
        }
        if (i + 1 >= args.size()) usage();
        const std::string& value = args[++i];
        if (arg == "--background") o.background = value;
        else if (arg == "--run") o.run = value;
        else if (arg == "--folder") o.folder = value;
        else if (arg == "--plots") o.plots = value;
        else if (arg == "--dump") o.dump = value;
        else if (arg == "--basis-files") o.basisFiles = atoi(value.c_str());
        else if (arg == "--files") o.runFiles = atoi(value.c_str());
        else if (arg == "--scans") o.scans = atoi(value.c_str());
        else if (arg == "--sample-time") o.sampleTimeMs = atoi(value.c_str());
        else usage();
    }
    if (o.background.empty() || o.run.empty() || o.folder.empty()) usage();
    // Without --plots the plot files go into the storage folder.
    if (o.plots.empty()) o.plots = o.folder;
    return o;
}

// Scans in a simulator data file (its header's subfile count).
int scansInFile(const std::string& path) {
    FILE* f = openFile(path, "rb");
    if (!f) fail("cannot read the data file " + path + ": " + strerror(errno));
    // The count is read from header bytes 24 to 27, little-endian; for example, 90 01 00 00 gives
    // 400.
    unsigned char header[28] = {};
    size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n < sizeof header) fail(path + " is not a multi-spectrum data file");
    return header[24] | header[25] << 8 | header[26] << 16 | header[27] << 24;
}

struct Events {
    Event scan, coadd, files, error;
    // The handles are registered with the driver at construction, so an Events object must exist
    // before either run starts.
    Events() {
        spectrometer_setScanCompleteEventHandle(scan.handle());
        spectrometer_setCoaddCompleteEventHandle(coadd.handle());
        spectrometer_setFilesCompleteEventHandle(files.handle());
        spectrometer_setErrorEventHandle(error.handle());
    }
};

void progress(const char* phase, int done, int total) {
    const int width = 40;
    // With a 40-character bar, 3 of 8 files fills 3 * 40 / 8 = 15 characters; the min caps the bar
    // when done exceeds total.
    int filled = total > 0 ? std::min(width, done * width / total) : 0;
    fprintf(stdout, "\r%-11s [%s%s] %4d/%d files", phase, std::string(filled, '#').c_str(),
            std::string(width - filled, '.').c_str(), done, total);
    fflush(stdout);
}

// Waits for the run to end, calling onFile after every completed file.
template <class OnFile>
void runToEnd(Events& ev, const char* phase, int total, OnFile onFile) {
    int done = 0;
    progress(phase, done, total);
    for (;;) {
        // Only coadd, files and error are waited on. The checks below run in that order in each
        // wakeup, so a file that completes together with the end of the run is fetched before
        // runToEnd returns.
        const Event* const waited[] = {&ev.coadd, &ev.files, &ev.error};
        // Sixty seconds with none of the three events set is taken as a stalled run.
        if (!Event::waitAny(waited, 60000)) fail(std::string(phase) + ": no progress for a minute");
        if (ev.coadd.take()) {
            int files = 0;
            // Progress follows the driver's own file count rather than the number of callbacks, so
            // several files collapsed into one coadd signal still show correctly.
            spectrometer_getFileProgress(&files);
            onFile();
            done = files;
            progress(phase, done, total);
        }
        if (ev.error.take()) {
            int error = 0;
            spectrometer_getLastError(&error);
            fail(std::string(phase) + " failed with error " + std::to_string(error));
        }
        if (ev.files.take()) {
            // The bar is drawn full at the end whatever count the last coadd reported.
            progress(phase, total, total);
            fputc('\n', stdout);
            return;
        }
    }
}

// The latest file's interferogram; empty when there is none.
std::vector<double> fetchInterferogram(double* stamp) {
    int length = 0;
    spectrometer_getScanLength(&length);
    // A length of zero means no scan has been made yet.
    if (length <= 0) return {};
    std::vector<double> values(static_cast<size_t>(length));
    if (spectrometer_getIFG(values.data(), &length, stamp) != 0) return {};
    return values;
}

void writeArray(FILE* f, const std::vector<double>& v) {
    fputc('[', f);
    // %.17g prints enough digits for each double to read back exactly.
    for (size_t i = 0; i < v.size(); ++i) fprintf(f, i ? ",%.17g" : "%.17g", v[i]);
    fputc(']', f);
}

void dump(const std::string& path, const std::vector<FileResult>& background, const std::vector<FileResult>& run) {
    FILE* f = openFile(path, "w");
    if (!f) fail("cannot write " + path);
    fputs("{", f);
    // The output has the shape {"background":[...],"collection":[...]}; background entries carry
    // an empty "abs" array and zero gs, firstX and lastX.
    const std::pair<const char*, const std::vector<FileResult>*> parts[] = {{"background", &background},
                                                                            {"collection", &run}};
    for (size_t p = 0; p < 2; ++p) {
        fprintf(f, "%s\"%s\":[", p ? "," : "", parts[p].first);
        const std::vector<FileResult>& results = *parts[p].second;
        for (size_t i = 0; i < results.size(); ++i) {
            const FileResult& r = results[i];
            fprintf(f, "%s{\"stamp\":%.17g,\"ifgStamp\":%.17g,\"gs\":%.17g,\"firstX\":%.17g,\"lastX\":%.17g,\"ifg\":",
                    i ? "," : "", r.stamp, r.ifgStamp, r.gsValue, r.firstX, r.lastX);
            writeArray(f, r.interferogram);
            fputs(",\"abs\":", f);
            writeArray(f, r.absorbance);
            fputc('}', f);
        }
        fputc(']', f);
    }
    fputs("}\n", f);
    // Buffered write errors can first appear at fclose, so its result is checked.
    if (fclose(f) != 0) fail("cannot write " + path);
}

double median(std::vector<double> v) {
    // nth_element puts the middle element in place without a full sort; v is a copy, so the
    // caller's order is kept. For an even size it takes the upper of the two middle values. An
    // empty vector is never passed, because findPeaks needs at least five values.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Peaks: runs of the chromatogram well above its noise, each at its maximum.
std::vector<Peak> findPeaks(const std::vector<FileResult>& results) {
    std::vector<double> v;
    for (const FileResult& r : results) v.push_back(r.gsValue);
    if (v.size() < 5) return {};
    const double base = median(v);
    std::vector<double> dev;
    for (double x : v) dev.push_back(std::fabs(x - base));
    // 1.4826 times the median absolute deviation estimates the standard deviation of Gaussian
    // noise and is not thrown off by the peaks themselves.
    const double noise = 1.4826 * median(dev);
    const double top = *std::max_element(v.begin(), v.end());
    // The larger of 8 noise widths and 5 % of the range is used. For example, base 0.1, noise
    // 0.002 and top 1.1 give max(0.016, 0.05), so the threshold is 0.15.
    const double threshold = base + std::max(8.0 * noise, 0.05 * (top - base));
    std::vector<Peak> peaks;
    for (size_t i = 0; i < v.size();) {
        if (v[i] <= threshold) {
            ++i;
            continue;
        }
        size_t best = i;
        // The inner loop walks to the end of one run above the threshold and leaves i at the first
        // value below it. Each run therefore yields exactly one peak, placed at its first maximum.
        for (; i < v.size() && v[i] > threshold; ++i)
            if (v[i] > v[best]) best = i;
        peaks.push_back({best, results[best].minutes, v[best] - base});
    }
    return peaks;
}

struct Band {
    double wavenumber;
    double absorbance;
};

std::vector<Band> strongestBands(const FileResult& r, size_t count) {
    const std::vector<double>& a = r.absorbance;
    std::vector<Band> bands;
    if (a.size() < 3) return bands;
    // The points are evenly spaced from firstX to lastX; for example, 700 to 4000 cm-1 over 1712
    // points gives 3300 / 1711, about 1.93 cm-1.
    const double step = (r.lastX - r.firstX) / static_cast<double>(a.size() - 1);
    for (size_t i = 1; i + 1 < a.size(); ++i)
        if (a[i] > a[i - 1] && a[i] >= a[i + 1] && a[i] > 0) bands.push_back({r.firstX + step * i, a[i]});
    std::sort(bands.begin(), bands.end(), [](const Band& x, const Band& y) { return x.absorbance > y.absorbance; });
    // Keep the strongest, one per band: neighbours within 20 cm-1 of a stronger one go.
    std::vector<Band> kept;
    for (const Band& b : bands) {
        bool nearby = false;
        // Because the list is sorted strongest first, a weaker maximum within 20 cm-1 of one
        // already kept is dropped.
        for (const Band& k : kept) nearby = nearby || std::fabs(k.wavenumber - b.wavenumber) < 20.0;
        if (!nearby) kept.push_back(b);
        if (kept.size() == count) break;
    }
    return kept;
}

void plot(const Options& o, const std::vector<FileResult>& results, const std::vector<Peak>& peaks) {
    const std::string chrom = o.plots + "/chromatogram.dat";
    FILE* f = openFile(chrom, "w");
    if (!f) fail("cannot write " + chrom);
    // One line per file, in minutes and Gram-Schmidt value, for the chromatogram plot.
    for (const FileResult& r : results) fprintf(f, "%.5f %.6g\n", r.minutes, r.gsValue);
    fclose(f);
    std::string script = "set terminal pngcairo size 1000,500\nset grid\n";
    script += "set output '" + o.plots + "/chromatogram.png'\nset title 'Gram-Schmidt chromatogram'\n"
              "set xlabel 'retention time (min)'\nset ylabel 'Gram-Schmidt value'\n"
              "plot '" + chrom + "' with lines lw 2 title ''\n";
    for (size_t k = 0; k < peaks.size(); ++k) {
        const FileResult& r = results[peaks[k].index];
        const std::string data = o.plots + "/peak" + std::to_string(k + 1) + ".dat";
        FILE* p = openFile(data, "w");
        if (!p) fail("cannot write " + data);
        const double step = (r.lastX - r.firstX) / static_cast<double>(r.absorbance.size() - 1);
        for (size_t i = 0; i < r.absorbance.size(); ++i) fprintf(p, "%.3f %.6g\n", r.firstX + step * i, r.absorbance[i]);
        fclose(p);
        char title[128];
        snprintf(title, sizeof title, "Absorbance at peak %zu (%.2f min)", k + 1, peaks[k].minutes);
        // The reversed x range draws wavenumbers from high to low. It is set back to noreverse
        // after each spectrum, so the next plot starts from the default.
        script += "set output '" + o.plots + "/peak" + std::to_string(k + 1) + ".png'\nset title '" + title +
                  "'\nset xlabel 'wavenumber (cm-1)'\nset ylabel 'absorbance'\nset xrange [*:*] reverse\n"
                  "plot '" + data + "' with lines lw 1 title ''\nset xrange [*:*] noreverse\n";
    }
    const std::string scriptPath = o.plots + "/plots.gp";
    FILE* s = openFile(scriptPath, "w");
    if (!s) fail("cannot write " + scriptPath);
    fputs(script.c_str(), s);
    fclose(s);
    // A nonzero exit status from gnuplot is fatal.
    if (runGnuplot(scriptPath) != 0) fail("gnuplot failed to draw the plots (--no-plots leaves them out)");
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(arguments(argc, argv));
    // Both folders are created before the driver is given the storage folder.
    makeFolder(o.folder);
    makeFolder(o.plots);

    // The events are created, and so registered, before the simulator is opened.
    Events events;
    if (spectrometer_setStorageFolder(widen(o.folder).c_str()) != 0)
        fail("the storage folder " + o.folder + " is not writable");
    if (spectrometer_open(1) != 0) fail("cannot open the simulator");
    spectrometer_setSimulatorSampleTime(o.sampleTimeMs);
    // The number of scans coadded into each file.
    spectrometer_setScans(o.scans);

    // Background: the basis set and the reference spectrum.
    if (spectrometer_setSimulatorDataFile(widen(o.background).c_str()) != 0)
        fail("cannot read the background data file " + o.background);
    spectrometer_setFiles(o.basisFiles);
    // The detector's useful range; below it the background has too little light
    // for a meaningful absorbance.
    spectrometer_setWavelengthLimits(700.0, 4000.0);
    std::vector<FileResult> background;
    if (int rc = spectrometer_collectBasisSet()) fail("the background run did not start: error " + std::to_string(rc));
    runToEnd(events, "background", o.basisFiles, [&] {
        FileResult r{};
        // Background files are fetched only as interferograms, so the interferogram's stamp also
        // serves as the file's stamp.
        r.interferogram = fetchInterferogram(&r.ifgStamp);
        r.stamp = r.ifgStamp;
        background.push_back(std::move(r));
    });

    // Collection on the GC run.
    if (spectrometer_setSimulatorDataFile(widen(o.run).c_str()) != 0)
        fail("cannot read the GC run data file " + o.run);
    // For example, a run file of 400 scans at --scans 4 gives 100 files; --files overrides this.
    const int files = o.runFiles > 0 ? o.runFiles : scansInFile(o.run) / o.scans;
    spectrometer_setFiles(files);
    std::vector<FileResult> results;
    double firstStamp = -1;
    if (int rc = spectrometer_startCollection()) fail("the collection run did not start: error " + std::to_string(rc));
    runToEnd(events, "collection", files, [&] {
        FileResult r{};
        int points = 0;
        // The first call, with no buffer, only reports the point count; the second fills the
        // spectrum. A file for which either call fails is skipped, so results can hold fewer
        // entries than files.
        if (spectrometer_getABS(nullptr, &r.firstX, &r.lastX, &points, &r.stamp, &r.gsValue) != 0 || points <= 0)
            return;
        r.absorbance.resize(static_cast<size_t>(points));
        if (spectrometer_getABS(r.absorbance.data(), &r.firstX, &r.lastX, &points, &r.stamp, &r.gsValue) != 0) return;
        r.interferogram = fetchInterferogram(&r.ifgStamp);
        // -1 marks that no stamp has been seen yet, so minutes count from the first file that was
        // fetched successfully.
        if (firstStamp < 0) firstStamp = r.stamp;
        r.minutes = (r.stamp - firstStamp) / 60000.0;
        results.push_back(std::move(r));
    });
    // The driver is closed before the analysis, which from here on uses only the fetched vectors.
    spectrometer_close();
    if (!o.dump.empty()) dump(o.dump, background, results);

    const std::vector<Peak> peaks = findPeaks(results);
    printf("\n%zu files collected, %zu chromatogram peaks\n", results.size(), peaks.size());
    for (size_t k = 0; k < peaks.size(); ++k) {
        printf("peak %zu at %.2f min (%.1f s; Gram-Schmidt %.4g); strongest bands:", k + 1, peaks[k].minutes,
               peaks[k].minutes * 60.0, peaks[k].height);
        // The five strongest separate bands of the file at each peak's top are listed.
        for (const Band& b : strongestBands(results[peaks[k].index], 5))
            printf(" %.0f cm-1 (%.3f)", b.wavenumber, b.absorbance);
        printf("\n");
    }
    if (!o.drawPlots) {
        printf("files in %s\n", o.folder.c_str());
        return 0;
    }
    plot(o, results, peaks);
    printf("files in %s; plots in %s (chromatogram.png, peak*.png)\n", o.folder.c_str(), o.plots.c_str());
    return 0;
}
