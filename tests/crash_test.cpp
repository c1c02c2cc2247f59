// Runs killed with SIGKILL: a child process records a background and a collection
// run and is killed at many moments, among them inside the rewrite of a
// chromatogram (stopped there by the writer's test hook). Whatever the moment,
// every file left in the folder must be whole: readable by our own checks and by
// npm's spc-parser, with every subfile the run had completed, and an earlier
// single-spectrum file intact wherever its rewrite did not finish.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acquisition/thread_base.h"
#include "files/atomic_write.h"
#include "gcir_synthesis.h"
#include "support/byte_image.h"
#include "support/test_support.h"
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

void stopInRewrite(const wchar_t* path) {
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
    while (CThreadBase::WorkerAlive()) {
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
    if (!hookName.empty()) setReplaceHook(stopInRewrite);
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

// Our own reading of an SPC file as the driver writes it: the subfile count, or -1
// when the file is not whole.
int wholeSubfiles(const std::string& bytes, std::string& why) {
    if (bytes.size() < 512 || bytes[1] != 0x4B) return why = "no header", -1;
    const uint32_t subfiles = u32At(bytes, 24);
    const uint32_t logOffset = u32At(bytes, 248);
    size_t at = 512;
    if (bytes[0] == 0) { // one spectrum
        if (subfiles != 1) return why = "single spectrum with a count other than 1", -1;
        at += 32 + 4 * static_cast<size_t>(u32At(bytes, 4));
    } else {
        for (uint32_t k = 0; k < subfiles; ++k) {
            if (at + 32 > bytes.size() || test::u16At(bytes, at + 2) != k) return why = "subfile header", -1;
            at += 32 + 4 * static_cast<size_t>(u32At(bytes, at + 16));
        }
    }
    if (at > bytes.size()) return why = "cut short", -1;
    if (logOffset == 0) return static_cast<int>(subfiles);
    if (logOffset < at || logOffset + 64 > bytes.size() || logOffset + u32At(bytes, logOffset) != bytes.size())
        return why = "log block", -1;
    return static_cast<int>(subfiles);
}

std::vector<std::string> dataFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "zvkDLL.log") continue;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue; // an unfinished rewrite
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

TEST(CrashTest, KilledRunsLeaveEveryFileWholeWithEveryCompletedSubfile) {
    test::TempDir dir;
    gcir::RunSettings settings;
    settings.points = 512;
    settings.scanPeriod = 0.05;
    settings.elutions = {{gcir::findCompound("acetone"), 1.0, 0.2, 0.5}};
    gcir::Generator generator(settings);
    const std::string background = dir.file("background.spc"), run = dir.file("run.spc");
    ASSERT_EQ(gcir::writeScanFile(wide(background).c_str(), 16, 0.05, [&](int i) { return generator.backgroundScan(i); }),
              0);
    ASSERT_EQ(gcir::writeScanFile(wide(run).c_str(), 40, 0.05, [&](int i) { return generator.runScan(i); }), 0);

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
            const int subfiles = wholeSubfiles(bytes, why);
            EXPECT_GE(subfiles, 0) << name << ": " << why;
            // No completed subfile is lost.
            const int completed = name == "BasisSet.spc" ? o.basisFiles
                                  : name == "irdata.spc" || name == "irdata_ifg.spc" ? o.collectionFiles
                                                                                   : 0;
            EXPECT_GE(subfiles, completed) << name;
        }
        struct stat st;
        const bool killedInRewrite = point.rewrite != nullptr && o.reached;
        const std::string target = killedInRewrite ? folder + point.rewrite : "";
        if (killedInRewrite) {
            // The new content was complete beside the target; the target is still the
            // previous one (none before the first rewrite).
            const std::string fresh = test::readFile(target + ".tmp");
            std::string why;
            EXPECT_GE(wholeSubfiles(fresh, why), 0) << why;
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
            EXPECT_EQ(wholeSubfiles(test::readFile(folder + "/BasisSet.spc"), why), BasisFiles) << why;
        }
    }

    // The independent reader must accept every file of every folder.
    const std::string command = std::string(ZVK_NODE) + " " ZVK_SOURCE_DIR "/tests/interop/check_readable.js " +
                                dir.path();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace
} // namespace zvk
