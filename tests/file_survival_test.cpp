// Runs that end badly, killed or on a full disk: every file left in the folder must
// be whole (readable by our own checks and by npm's spc-parser), with every subfile
// the run had completed, and an earlier single-spectrum file intact wherever its
// rewrite did not finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acquisition/thread_base.h"
#include "driver/driver_state.h"
#include "files/atomic_write.h"
#include "log/log.h"
#include "gcir_synthesis.h"
#include "support/byte_image.h"
#include "support/files_support.h"
#include "support/api_support.h"
#include "support/test_support.h"
#include "support/worker_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

using test::u32At;

constexpr int CollectionFiles = 25;
constexpr int BasisFiles = 4;

// What the child tells the parent, one message per write (atomic on a pipe).
struct Message {
    // 'B' background run starting, 'F' its files complete; 'C' collection started, 'G' its files complete;
    // 'H' stopped inside a rewrite; 'D' done.
    char kind;
    int value;
};

int reportFd = -1;
std::string hookName;   // the file whose rewrite stops the child
int hookOccurrence = 0; // at its n-th rewrite

void report(char kind, int value) {
    const Message m{kind, value};
    if (write(reportFd, &m, sizeof m) != sizeof m) _exit(3);
}

void stopInRewrite(const wchar_t* path, const wchar_t*) {
    const std::wstring p(path);
    const std::wstring name(hookName.begin(), hookName.end());
    if (p.size() < name.size() || p.compare(p.size() - name.size(), name.size(), name) != 0) return;
    if (--hookOccurrence != 0) return;
    report('H', 0);
    for (;;) pause(); // the new file is complete beside the old one: killed here
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs until the worker ends, reporting each completed file.
void followRun(char kind) {
    int reported = -1;
    while (driver().workerAlive()) {
        int files = 0;
        spectrometer_getFileProgress(&files);
        if (files != reported) report(kind, reported = files);
        usleep(200);
    }
    int files = 0;
    spectrometer_getFileProgress(&files);
    if (files != reported) report(kind, files);
}

[[noreturn]] void child(const std::string& folder, const std::string& background, const std::string& run) {
    if (!hookName.empty()) recreateDriver(Services{nullptr, nullptr, stopInRewrite});
    if (spectrometer_setStorageFolder(wide(folder).c_str()) != 0 || spectrometer_open(1) != 0) _exit(4);
    spectrometer_setSimulatorSampleTime(1);
    spectrometer_addTextToAuditTrail("operator: crash test");
    spectrometer_setFiles(BasisFiles);
    spectrometer_setScans(2);
    if (spectrometer_setSimulatorDataFile(wide(background).c_str()) != 0) _exit(5);
    report('B', 0);
    if (spectrometer_collectBasisSet() != 0) _exit(6);
    followRun('F');
    spectrometer_setFiles(CollectionFiles);
    spectrometer_setScans(1);
    if (spectrometer_setSimulatorDataFile(wide(run).c_str()) != 0) _exit(7);
    if (spectrometer_startCollection() != 0) _exit(8);
    report('C', 0);
    followRun('G');
    report('D', 0);
    _exit(0);
}

struct KillPoint {
    const char* name;
    char kind;     // kill on this message ...
    int value;     // ... with this value (files complete)
    int delayUs;   // after this long
    const char* rewrite = nullptr; // or inside the n-th rewrite of this file
    int occurrence = 0;
};

struct Outcome {
    bool reached = false;
    int basisFiles = 0;      // files the background run had completed
    int collectionFiles = 0; // and the collection
    bool inCollection = false;
};

// Starts a child and kills it at `point`.
Outcome killAt(const KillPoint& point, const std::string& folder, const std::string& background,
               const std::string& run) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    hookName = point.rewrite ? point.rewrite : "";
    hookOccurrence = point.occurrence;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        reportFd = fds[1];
        child(folder, background, run);
    }
    close(fds[1]);
    Outcome outcome;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) {
            ADD_FAILURE() << point.name << ": the child went silent";
            break;
        }
        Message m;
        if (read(fds[0], &m, sizeof m) != sizeof m) break; // ended
        if (m.kind == 'C') outcome.inCollection = true;
        if (m.kind == 'F') outcome.basisFiles = m.value;
        if (m.kind == 'G') outcome.collectionFiles = m.value;
        if (m.kind == 'D') break;
        if (point.rewrite ? m.kind == 'H' : (m.kind == point.kind && m.value >= point.value)) {
            if (!point.rewrite) usleep(point.delayUs);
            outcome.reached = true;
            break;
        }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << point.name << ": child failed with " << WEXITSTATUS(status);
    return outcome;
}

// The simulator's data files: 16 background scans and 40 scans of a run.
void writeScanFiles(const std::string& background, const std::string& run) {
    gcir::RunSettings settings;
    settings.points = 512;
    settings.scanPeriod = 0.05;
    settings.elutions = {{gcir::findCompound("acetone"), 1.0, 0.2, 0.5}};
    gcir::Generator generator(settings);
    ASSERT_EQ(gcir::writeScanFile(wide(background).c_str(), 16, 0.05, [&](int i) { return generator.backgroundScan(i); }),
              0);
    ASSERT_EQ(gcir::writeScanFile(wide(run).c_str(), 40, 0.05, [&](int i) { return generator.runScan(i); }), 0);
}

// The independent reader accepts every data file under `folder`.
bool readableBySpcParser(const std::string& folder) {
    const std::string command = std::string(ZVK_NODE) + " " ZVK_SOURCE_DIR "/tests/interop/check_readable.js " + folder;
    return std::system(command.c_str()) == 0;
}

// So does the Python package's reader, which gives the counted subfiles of a file
// whose next subfile was appended but not yet counted.
bool readableByPythonReader(const std::string& folder) {
#ifdef ZVK_PYTHON
    const std::string command =
        std::string(ZVK_PYTHON) + " -B " ZVK_SOURCE_DIR "/python/tests/check_readable.py " + folder;
    return std::system(command.c_str()) == 0;
#else
    std::printf("no python3 with numpy at configure time: the Python reader is not run\n");
    return true;
#endif
}

// The data files in `folder`, and with `temporaries` also unfinished rewrites.
std::vector<std::string> dataFiles(const std::string& folder, bool temporaries = false) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "zvkDLL.log" || name == "zvkInstrument.lock") continue;
        if (!temporaries && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue;
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

// The one temporary file of a rewrite of `target` ("<target>.XXXXXX.tmp"), or "".
std::string temporaryBeside(const std::string& target) {
    const std::string folder = target.substr(0, target.rfind('/'));
    const std::string prefix = target.substr(folder.size() + 1) + ".";
    std::string found;
    for (const std::string& name : dataFiles(folder, true))
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() == prefix.size() + 10) found = folder + "/" + name;
    return found;
}

// A child process records a background and a collection run and is killed with
// SIGKILL at many moments, among them inside the rewrite of each single-spectrum
// file (stopped there by the writer's test hook).
TEST(CrashTest, KilledRunsLeaveEveryFileWholeWithEveryCompletedSubfile) {
    test::TempDir dir;
    const std::string background = dir.file("background.spc"), run = dir.file("run.spc");
    writeScanFiles(background, run);

    std::vector<KillPoint> points = {
        {"background run starting", 'B', 0, 0},
        {"background run, first file", 'F', 1, 300},
        {"collection started", 'C', 0, 0},
        {"collection, first file", 'C', 0, 2000},
        {"inside the first interim chromatogram", 0, 0, 0, "/irdata.cgm", 1},
        {"inside the second interim chromatogram", 0, 0, 0, "/irdata.cgm", 2},
        {"inside the reference spectrum", 0, 0, 0, "/irref.spc", 1},
        {"inside the final raw chromatogram", 0, 0, 0, "/raw.cgm", 1},
        {"inside the final chromatogram", 0, 0, 0, "/irdata.cgm", 4},
    };
    // And while the collection's files complete, at varying moments within a file.
    for (int files : {1, 2, 5, 10, 11, 12, 17, 21, 24})
        points.push_back({"collection", 'G', files, (files * 397) % 1500});
    for (KillPoint& p : points) p.kind = p.kind ? p.kind : 'H';

    int n = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE(std::string(point.name) + " " + std::to_string(point.value));
        const std::string folder = dir.file("kill" + std::to_string(n++));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const Outcome o = killAt(point, folder, background, run);
        EXPECT_TRUE(o.reached) << "the run ended before the kill";

        for (const std::string& name : dataFiles(folder)) {
            std::string why;
            const std::string bytes = test::readFile(folder + "/" + name);
            const int subfiles = test::wholeSubfiles(bytes, why);
            EXPECT_GE(subfiles, 0) << name << ": " << why;
            // No completed subfile is lost.
            const int completed = name == "BasisSet.spc" ? o.basisFiles
                                  : name == "irdata.spc" || name == "irdata_ifg.spc" ? o.collectionFiles
                                                                                   : 0;
            EXPECT_GE(subfiles, completed) << name;
        }
        // The trace is written in batches, yet it holds the lines of every file
        // completed before the one in progress.
        const std::string log = test::readFile(folder + "/zvkDLL.log");
        int traced = 0;
        for (size_t at = 0; (at = log.find("zvkInstrument scanThread: filesComplete= ", at)) != std::string::npos; ++at)
            ++traced;
        const int finished = o.inCollection ? BasisFiles + std::max(o.collectionFiles - 1, 0)
                                            : std::max(o.basisFiles - 1, 0);
        EXPECT_GE(traced, finished) << "file completions in the log";

        struct stat st;
        const bool killedInRewrite = point.rewrite != nullptr && o.reached;
        const std::string target = killedInRewrite ? folder + point.rewrite : "";
        if (killedInRewrite) {
            // The new content was complete beside the target; the target is still the
            // previous one (none before the first rewrite).
            const std::string fresh = test::readFile(temporaryBeside(target));
            std::string why;
            EXPECT_GE(test::wholeSubfiles(fresh, why), 0) << why;
            if (point.occurrence == 1) {
                EXPECT_NE(stat(target.c_str(), &st), 0) << "a first rewrite has no earlier file";
            } else {
                EXPECT_LT(u32At(test::readFile(target), 4), u32At(fresh, 4)) << "the earlier, shorter chromatogram";
            }
        }
        if (o.inCollection) {
            // The files the collection opened exist from its start, whole.
            EXPECT_EQ(stat((folder + "/irdata.spc").c_str(), &st), 0);
            EXPECT_EQ(stat((folder + "/irref.spc").c_str(), &st), 0);
            std::string why;
            EXPECT_EQ(test::wholeSubfiles(test::readFile(folder + "/BasisSet.spc"), why), BasisFiles) << why;
        }
    }

    EXPECT_TRUE(readableBySpcParser(dir.path()));
    EXPECT_TRUE(readableByPythonReader(dir.path()));
}

// A collection run that fills the disk (a small tmpfs, which only the superuser may
// mount) ends with 11 and the error event; the files of the folder stay whole with
// every completed subfile, and the reference spectrum written before is untouched.
TEST(FullDiskTest, CollectionRunEndsWith11AndKeepsEveryFileWhole) {
    test::TempDir dir;
    const std::string background = dir.file("background.spc"), run = dir.file("run.spc");
    writeScanFiles(background, run);
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill needs the superuser";
    if (mount("zvk-full-disk", disk.c_str(), "tmpfs", 0, "size=96k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs to fill: " << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() {
            spectrometer_close();
            driver().log().open(nullptr);
            umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{disk};
    test::HostEvent filesEvent, errorEvent;
    spectrometer_setFilesCompleteEventHandle(filesEvent.handle());
    spectrometer_setErrorEventHandle(errorEvent.handle());
    ASSERT_EQ(spectrometer_setStorageFolder(wide(disk).c_str()), 0);
    ASSERT_EQ(spectrometer_open(1), 0);
    spectrometer_setSimulatorSampleTime(0);
    spectrometer_addTextToAuditTrail("operator: full disk test");

    spectrometer_setFiles(BasisFiles);
    spectrometer_setScans(2);
    ASSERT_EQ(spectrometer_setSimulatorDataFile(wide(background).c_str()), 0);
    ASSERT_EQ(spectrometer_collectBasisSet(), 0);
    ASSERT_TRUE(filesEvent.wait());
    ASSERT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }));
    const std::string reference = test::readFile(disk + "/irref.spc");
    ASSERT_GT(reference.size(), 544u);

    spectrometer_setFiles(0); // until the disk is full
    spectrometer_setScans(1);
    ASSERT_EQ(spectrometer_setSimulatorDataFile(wide(run).c_str()), 0);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(errorEvent.wait(30000));
    ASSERT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }, 30000));
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_FILE_WRITE_FAILED);
    int files = 0;
    spectrometer_getFileProgress(&files);
    EXPECT_GT(files, 1);

    EXPECT_EQ(test::readFile(disk + "/irref.spc"), reference);
    for (const std::string& name : dataFiles(disk)) {
        std::string why;
        const int subfiles = test::wholeSubfiles(test::readFile(disk + "/" + name), why);
        EXPECT_GE(subfiles, 0) << name << ": " << why;
        if (name == "irdata.spc" || name == "irdata_ifg.spc") {
            EXPECT_GE(subfiles, files) << name;
        }
    }
    EXPECT_TRUE(readableBySpcParser(disk));
    EXPECT_TRUE(readableByPythonReader(disk));
    for (auto set : {spectrometer_setFilesCompleteEventHandle, spectrometer_setErrorEventHandle}) set(nullptr);
}

} // namespace
} // namespace zvk
