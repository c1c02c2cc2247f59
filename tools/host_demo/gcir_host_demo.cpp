// A GC-IR host, built only on the public header and the shared library: it runs a
// background (basis-set) run and then a collection run on the simulator, fetches
// every file's absorbance spectrum and Gram-Schmidt value as the coadd event
// arrives, and reports the chromatogram's peaks and their strongest bands.
#include <zvkInstrument.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct Options {
    std::string background;
    std::string run;
    std::string folder;
    std::string plots;
    std::string dump; // JSON of everything the host fetched, for checking the files
    int basisFiles = 8;
    int runFiles = 0; // 0: as many as the run file holds
    int scans = 4;
    int sampleTimeMs = 20;
};

struct FileResult {
    double stamp;    // of the absorbance spectrum (background runs: of the interferogram)
    double ifgStamp; // of the interferogram
    double minutes;
    double gsValue;
    double firstX, lastX;
    std::vector<double> absorbance;
    std::vector<double> interferogram;
};

struct Peak {
    size_t index;
    double minutes;
    double height;
};

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "\ngcir-demo: %s\n", message.c_str());
    spectrometer_close();
    exit(1);
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void usage() {
    fprintf(stderr,
            "usage: gcir-demo --background FILE --run FILE --folder DIR [--plots DIR]\n"
            "                 [--basis-files N] [--files N] [--scans N] [--sample-time MS] [--dump FILE]\n");
    exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        std::string value = argv[++i];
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
    if (o.plots.empty()) o.plots = o.folder;
    return o;
}

// Scans in a simulator data file (its header's subfile count).
int scansInFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) fail("cannot read the data file " + path + ": " + strerror(errno));
    unsigned char header[28] = {};
    size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n < sizeof header) fail(path + " is not a multi-spectrum data file");
    return header[24] | header[25] << 8 | header[26] << 16 | header[27] << 24;
}

struct Events {
    int scan, coadd, files, error;
    Events() {
        scan = eventfd(0, EFD_NONBLOCK);
        coadd = eventfd(0, EFD_NONBLOCK);
        files = eventfd(0, EFD_NONBLOCK);
        error = eventfd(0, EFD_NONBLOCK);
        if (scan < 0 || coadd < 0 || files < 0 || error < 0) fail("cannot create events");
        spectrometer_setScanCompleteEventHandle(handle(scan));
        spectrometer_setCoaddCompleteEventHandle(handle(coadd));
        spectrometer_setFilesCompleteEventHandle(handle(files));
        spectrometer_setErrorEventHandle(handle(error));
    }
    static ZvkEventHandle handle(int fd) { return reinterpret_cast<ZvkEventHandle>(static_cast<intptr_t>(fd)); }
    // Reads (and so resets) an event; true if it had fired.
    static bool take(int fd) {
        uint64_t count = 0;
        return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
    }
};

void progress(const char* phase, int done, int total) {
    const int width = 40;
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
        pollfd fds[3] = {{ev.coadd, POLLIN, 0}, {ev.files, POLLIN, 0}, {ev.error, POLLIN, 0}};
        if (poll(fds, 3, 60000) <= 0) fail(std::string(phase) + ": no progress for a minute");
        if (Events::take(ev.coadd)) {
            int files = 0;
            spectrometer_getFileProgress(&files);
            onFile();
            done = files;
            progress(phase, done, total);
        }
        if (Events::take(ev.error)) {
            int error = 0;
            spectrometer_getLastError(&error);
            fail(std::string(phase) + " failed with error " + std::to_string(error));
        }
        if (Events::take(ev.files)) {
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
    if (length <= 0) return {};
    std::vector<double> values(static_cast<size_t>(length));
    if (spectrometer_getIFG(values.data(), &length, stamp) != 0) return {};
    return values;
}

void writeArray(FILE* f, const std::vector<double>& v) {
    fputc('[', f);
    for (size_t i = 0; i < v.size(); ++i) fprintf(f, i ? ",%.17g" : "%.17g", v[i]);
    fputc(']', f);
}

void dump(const std::string& path, const std::vector<FileResult>& background, const std::vector<FileResult>& run) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) fail("cannot write " + path);
    fputs("{", f);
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
    if (fclose(f) != 0) fail("cannot write " + path);
}

double median(std::vector<double> v) {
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
    const double noise = 1.4826 * median(dev);
    const double top = *std::max_element(v.begin(), v.end());
    const double threshold = base + std::max(8.0 * noise, 0.05 * (top - base));
    std::vector<Peak> peaks;
    for (size_t i = 0; i < v.size();) {
        if (v[i] <= threshold) {
            ++i;
            continue;
        }
        size_t best = i;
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
    const double step = (r.lastX - r.firstX) / static_cast<double>(a.size() - 1);
    for (size_t i = 1; i + 1 < a.size(); ++i)
        if (a[i] > a[i - 1] && a[i] >= a[i + 1] && a[i] > 0) bands.push_back({r.firstX + step * i, a[i]});
    std::sort(bands.begin(), bands.end(), [](const Band& x, const Band& y) { return x.absorbance > y.absorbance; });
    // Keep the strongest, one per band: neighbours within 20 cm-1 of a stronger one go.
    std::vector<Band> kept;
    for (const Band& b : bands) {
        bool near = false;
        for (const Band& k : kept) near = near || std::fabs(k.wavenumber - b.wavenumber) < 20.0;
        if (!near) kept.push_back(b);
        if (kept.size() == count) break;
    }
    return kept;
}

void plot(const Options& o, const std::vector<FileResult>& results, const std::vector<Peak>& peaks) {
    const std::string chrom = o.plots + "/chromatogram.dat";
    FILE* f = fopen(chrom.c_str(), "w");
    if (!f) fail("cannot write " + chrom);
    for (const FileResult& r : results) fprintf(f, "%.5f %.6g\n", r.minutes, r.gsValue);
    fclose(f);
    std::string script = "set terminal pngcairo size 1000,500\nset grid\n";
    script += "set output '" + o.plots + "/chromatogram.png'\nset title 'Gram-Schmidt chromatogram'\n"
              "set xlabel 'retention time (min)'\nset ylabel 'Gram-Schmidt value'\n"
              "plot '" + chrom + "' with lines lw 2 title ''\n";
    for (size_t k = 0; k < peaks.size(); ++k) {
        const FileResult& r = results[peaks[k].index];
        const std::string data = o.plots + "/peak" + std::to_string(k + 1) + ".dat";
        FILE* p = fopen(data.c_str(), "w");
        if (!p) fail("cannot write " + data);
        const double step = (r.lastX - r.firstX) / static_cast<double>(r.absorbance.size() - 1);
        for (size_t i = 0; i < r.absorbance.size(); ++i) fprintf(p, "%.3f %.6g\n", r.firstX + step * i, r.absorbance[i]);
        fclose(p);
        char title[128];
        snprintf(title, sizeof title, "Absorbance at peak %zu (%.2f min)", k + 1, peaks[k].minutes);
        script += "set output '" + o.plots + "/peak" + std::to_string(k + 1) + ".png'\nset title '" + title +
                  "'\nset xlabel 'wavenumber (cm-1)'\nset ylabel 'absorbance'\nset xrange [*:*] reverse\n"
                  "plot '" + data + "' with lines lw 1 title ''\nset xrange [*:*] noreverse\n";
    }
    const std::string scriptPath = o.plots + "/plots.gp";
    FILE* s = fopen(scriptPath.c_str(), "w");
    if (!s) fail("cannot write " + scriptPath);
    fputs(script.c_str(), s);
    fclose(s);
    if (system(("gnuplot '" + scriptPath + "'").c_str()) != 0) fail("gnuplot failed to draw the plots");
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    mkdir(o.folder.c_str(), 0777);
    mkdir(o.plots.c_str(), 0777);

    Events events;
    if (spectrometer_setStorageFolder(widen(o.folder).c_str()) != 0)
        fail("the storage folder " + o.folder + " is not writable");
    if (spectrometer_open(1) != 0) fail("cannot open the simulator");
    spectrometer_setSimulatorSampleTime(o.sampleTimeMs);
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
        r.interferogram = fetchInterferogram(&r.ifgStamp);
        r.stamp = r.ifgStamp;
        background.push_back(std::move(r));
    });

    // Collection on the GC run.
    if (spectrometer_setSimulatorDataFile(widen(o.run).c_str()) != 0)
        fail("cannot read the GC run data file " + o.run);
    const int files = o.runFiles > 0 ? o.runFiles : scansInFile(o.run) / o.scans;
    spectrometer_setFiles(files);
    std::vector<FileResult> results;
    double firstStamp = -1;
    if (int rc = spectrometer_startCollection()) fail("the collection run did not start: error " + std::to_string(rc));
    runToEnd(events, "collection", files, [&] {
        FileResult r{};
        int points = 0;
        if (spectrometer_getABS(nullptr, &r.firstX, &r.lastX, &points, &r.stamp, &r.gsValue) != 0 || points <= 0)
            return;
        r.absorbance.resize(static_cast<size_t>(points));
        if (spectrometer_getABS(r.absorbance.data(), &r.firstX, &r.lastX, &points, &r.stamp, &r.gsValue) != 0) return;
        r.interferogram = fetchInterferogram(&r.ifgStamp);
        if (firstStamp < 0) firstStamp = r.stamp;
        r.minutes = (r.stamp - firstStamp) / 60000.0;
        results.push_back(std::move(r));
    });
    spectrometer_close();
    if (!o.dump.empty()) dump(o.dump, background, results);

    const std::vector<Peak> peaks = findPeaks(results);
    printf("\n%zu files collected, %zu chromatogram peaks\n", results.size(), peaks.size());
    for (size_t k = 0; k < peaks.size(); ++k) {
        printf("peak %zu at %.2f min (%.1f s; Gram-Schmidt %.4g); strongest bands:", k + 1, peaks[k].minutes,
               peaks[k].minutes * 60.0, peaks[k].height);
        for (const Band& b : strongestBands(results[peaks[k].index], 5))
            printf(" %.0f cm-1 (%.3f)", b.wavenumber, b.absorbance);
        printf("\n");
    }
    plot(o, results, peaks);
    printf("files in %s; plots in %s (chromatogram.png, peak*.png)\n", o.folder.c_str(), o.plots.c_str());
    return 0;
}
