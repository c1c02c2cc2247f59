#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include <filesystem>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "files/multifile_writer.h"
#include "files/scan_file_reader.h"
#include "log/log.h"
#include "support/byte_image.h"
#include "platform/platform.h"
#include "support/files_support.h"
#include "support/test_support.h"

namespace zvk {
namespace {

// Where the writers here trace: no log file, only the debugger output.
Log traceLog;

using test::ByteImage;
using test::TempDir;
using test::f32At;
using test::u16At;
using test::u32At;
using test::widen;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Writer and file of one test.
struct Multifile {
    TempDir dir;
    std::string path = dir.file("irdata.spc");
    MultifileWriter writer{traceLog, widen(path).c_str(), 1, 2};
    std::string bytes() const { return test::readFile(path); }
};

TEST(MultifileWriter, SubfilesAndLogMatchTheLayoutByteForByte) {
    Multifile m;
    ASSERT_EQ(m.writer.open(), 0);
    const double a[] = {0.5, 1.5, -2.0, 0.1};
    const double b[] = {1e40, 1e-50, 3.0, 4.0};
    ASSERT_EQ(m.writer.AddData(a, 4, 1000.0, 4000.0, 1000.0), 0);
    // Later subfiles do not change the header's point count or x range.
    ASSERT_EQ(m.writer.AddData(b, 4, 3000.0, 3000.0, 500.0), 0);
    ASSERT_EQ(m.writer.AddData(a, 4, 4500.0, 4000.0, 1000.0), 0);
    EXPECT_EQ(m.bytes().size(), 656u);
    m.writer.close("audit");

    ByteImage expected;
    expected.u8(0, 4).u8(1, 0x4B).u8(3, 0x80).u32(4, 4).f64(8, 4000.0).f64(16, 1000.0).u32(24, 3);
    expected.u8(28, 1).u8(29, 2).u32(248, 656);
    const float times[] = {0.0f, 2.0f, 3.5f};
    const float floats[3][4] = {{0.5f, 1.5f, -2.0f, 0.1f},
                                {std::numeric_limits<float>::infinity(), 0.0f, 3.0f, 4.0f},
                                {0.5f, 1.5f, -2.0f, 0.1f}};
    for (int k = 0; k < 3; ++k) {
        const size_t at = 512 + 48 * k;
        expected.u8(at + 1, 0x80).u16(at + 2, static_cast<uint16_t>(k)).f32(at + 4, times[k]).f32(at + 8, times[k]);
        expected.u32(at + 16, 4);
        for (int i = 0; i < 4; ++i) expected.f32(at + 32 + 4 * i, floats[k][i]);
    }
    expected.u32(656, 70).u32(660, 4096).u32(664, 64).text(720, "audit").u8(725, 0);
    EXPECT_EQ(m.bytes(), expected.str());
}

// A run cut short by a crash leaves the file as it is on disk at that moment: it
// must hold every completed subfile, with the header's count saying so.
TEST(MultifileWriter, FileOnDiskCountsEveryCompleteSubfileWhileOpen) {
    Multifile m;
    ASSERT_EQ(m.writer.open(), 0);
    EXPECT_EQ(m.bytes().size(), 512u);
    EXPECT_EQ(u32At(m.bytes(), 24), 0u);
    const double values[] = {1, 2, 3, 4};
    for (uint32_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(m.writer.AddData(values, 4, 1000.0 * k, 0, 3), 0);
        const std::string bytes = m.bytes();
        EXPECT_EQ(bytes.size(), 512 + 48 * k);
        EXPECT_EQ(u32At(bytes, 24), k);
        EXPECT_EQ(f32At(bytes, 512 + 48 * k - 4), 4.0f);
    }
}

// Recorded runs serve as the simulator's data files, also while they are still open.
TEST(MultifileWriter, SimulatorReadsTheScansBack) {
    TempDir dir;
    const std::wstring path = widen(dir.file("BasisSet.spc"));
    MultifileWriter writer(traceLog, path.c_str(), 0, 1);
    ASSERT_EQ(writer.open(), 0);
    const double scans[2][3] = {{-1.5, 0.25, 1e6}, {3.0, -0.125, 7.0}};
    for (const auto& scan : scans) ASSERT_EQ(writer.AddData(scan, 3, 0.0, 0.0, 2.0), 0);

    ScanFileReader reader(path.c_str());
    ASSERT_EQ(reader.fnpts(), 3u);
    ASSERT_EQ(reader.fnsub(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(reader.ReadScan(k), 0);
        EXPECT_EQ(std::vector<double>(reader.data(), reader.data() + 3), std::vector<double>(scans[k], scans[k] + 3));
    }
    EXPECT_EQ(reader.ReadScan(2), -1);
}

// A run that ends before its first file leaves a valid file without subfiles: the
// header (no points, count 0) from the moment the file exists, then the log block.
TEST(MultifileWriter, ClosedWithoutDataLeavesAValidFileWithoutSubfiles) {
    ByteImage header(512);
    header.u8(0, 4).u8(1, 0x4B).u8(3, 0x80).u8(28, 1).u8(29, 2).u32(24, 0);
    {
        Multifile m;
        test::writeFile(m.path, "previous run");
        ASSERT_EQ(m.writer.open(), 0);
        EXPECT_EQ(m.bytes(), header.str());
        m.writer.close(nullptr);
        EXPECT_EQ(m.bytes(), header.str());
    }
    Multifile m;
    ASSERT_EQ(m.writer.open(), 0);
    m.writer.close("trail");
    ByteImage expected = header;
    expected.u32(248, 512).u32(512, 70).u32(516, 4096).u32(520, 64).text(576, "trail").u8(581, 0);
    EXPECT_EQ(m.bytes(), expected.str());
}

TEST(MultifileWriter, FailedOpenCreatesNothingAndCanBeRetried) {
    TempDir dir;
    const std::string path = dir.file("data/BasisSet.spc");
    MultifileWriter writer(traceLog, widen(path).c_str(), 0, 1);
    test::DebugCapture capture;
    EXPECT_EQ(writer.open(), test::NotFound);
    EXPECT_TRUE(capture.contains("DataFileWriter::open " + path + " FAILED"));
    EXPECT_FALSE(exists(dir.file("data")));
    writer.close(nullptr); // not open: nothing to do
    EXPECT_FALSE(exists(path));

    ASSERT_TRUE(std::filesystem::create_directory(dir.file("data")));
    EXPECT_EQ(writer.open(), 0);
    EXPECT_TRUE(capture.contains("MultifileWriter::open " + path + " OK"));
    EXPECT_TRUE(exists(path));
}

TEST(MultifileWriter, UnwritableFolderReturnsTheSystemCode) {
    TempDir dir;
    MultifileWriter writer(traceLog, widen(test::unwritableFolder(dir) + "/irdata.spc").c_str(), 1, 2);
    EXPECT_EQ(writer.open(), test::AccessDenied);
}

// The path buffer holds 519 characters: a longer path is refused, not cut.
TEST(MultifileWriter, PathLongerThanItsBufferIsRefused) {
    TempDir dir;
    std::string folder = dir.file(std::string(200, 'a'));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    folder += "/" + std::string(200, 'b');
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string longest = folder + "/" + std::string(519 - folder.size() - 1, 'c');
    ASSERT_EQ(longest.size(), 519u);

#ifndef _WIN32 // Windows' C run-time library finds no file beyond 259 characters
    MultifileWriter fits(traceLog, widen(longest).c_str(), 0, 1);
    EXPECT_EQ(fits.open(), 0);
    EXPECT_TRUE(exists(longest));
#endif

    MultifileWriter tooLong(traceLog, widen(longest + "d").c_str(), 0, 1);
    EXPECT_EQ(tooLong.open(), platform::ErrorPathTooLong);
    EXPECT_FALSE(exists(longest + "d"));
}

TEST(MultifileWriter, RefusesWhatWouldOverrunItsBuffer) {
    Multifile m;
    const std::vector<double> values(MultifileWriter::MaxPoints + 1, 1.0);
    EXPECT_EQ(m.writer.AddData(values.data(), 4, 0, 0, 3), platform::ErrorInvalidArgument); // not open
    EXPECT_FALSE(exists(m.path));

    ASSERT_EQ(m.writer.open(), 0);
    ASSERT_EQ(m.writer.AddData(values.data(), 4, 0, 0, 3), 0);
    const std::string before = m.bytes();
    const struct {
        const char* name;
        const double* values;
        int points;
    } refused[] = {
        {"more points than the buffer", values.data(), MultifileWriter::MaxPoints + 1},
        {"negative points", values.data(), -1},
        {"no values", nullptr, 4},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(m.writer.AddData(r.values, r.points, 0, 0, 3), platform::ErrorInvalidArgument);
        EXPECT_EQ(m.bytes(), before);
    }
    EXPECT_EQ(m.writer.AddData(values.data(), MultifileWriter::MaxPoints, 0, 0, 3), 0);
    EXPECT_EQ(u32At(m.bytes(), 24), 2u);
}

// Places the next subfile where a test needs it.
class PositionedWriter : public MultifileWriter {
public:
    using MultifileWriter::MultifileWriter;
    void moveNextSubfileTo(uint32_t position) { nextSubfilePos = position; }
};

// Every offset in the file is 32-bit: a subfile that would end beyond 4 GiB is refused
// instead of wrapping around onto the header.
TEST(MultifileWriter, SubfileBeyondFourGiBIsRefused) {
    TempDir dir;
    const std::string path = dir.file("irdata.spc");
    PositionedWriter writer(traceLog, widen(path).c_str(), 1, 2);
    ASSERT_EQ(writer.open(), 0);
    const double values[] = {1, 2, 3, 4};
    ASSERT_EQ(writer.AddData(values, 4, 0, 0, 3), 0);
    const std::string before = test::readFile(path);
    writer.moveNextSubfileTo(0xFFFFFFFFu - 47); // 32 + 16 bytes would end one past the limit
    EXPECT_EQ(writer.AddData(values, 4, 0, 0, 3), platform::ErrorFileTooLarge);
    EXPECT_EQ(test::readFile(path), before);
}

#ifndef _WIN32
// Lets files of this process grow to `bytes` only, as a nearly full disk would.
// Windows has no such limit for a process.
class FileSizeLimit {
public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN); // a failed write instead of a killed process
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    void set(rlim_t bytes) {
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_;
    void (*previous_)(int);
};

TEST(MultifileWriter, WritesThatFailPartWayAreRedoneOnceTheFileCanGrow) {
    Multifile m;
    FileSizeLimit limit;
    const double values[] = {1, 2, 3, 4};
    ASSERT_EQ(m.writer.open(), 0);

    limit.set(300); // not even the header fits
    EXPECT_EQ(m.writer.AddData(values, 4, 1000.0, 0, 3), platform::ErrorFileTooLarge);
    limit.set(600); // the header and one subfile fit; the second is cut off
    ASSERT_EQ(m.writer.AddData(values, 4, 2000.0, 0, 3), 0);
    EXPECT_EQ(m.writer.AddData(values, 4, 3000.0, 0, 3), platform::ErrorFileTooLarge);
    EXPECT_EQ(u32At(m.bytes(), 24), 1u); // the cut-off subfile is not counted

    limit.lift();
    ASSERT_EQ(m.writer.AddData(values, 4, 4000.0, 0, 3), 0);
    m.writer.close(nullptr);
    const std::string bytes = m.bytes();
    ASSERT_EQ(bytes.size(), 512u + 2 * 48);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(u32At(bytes, 24), 2u);
    EXPECT_EQ(u16At(bytes, 512 + 2), 0);
    EXPECT_EQ(f32At(bytes, 512 + 4), 0.0f);
    EXPECT_EQ(u16At(bytes, 560 + 2), 1); // written over the cut-off one
    EXPECT_EQ(f32At(bytes, 560 + 4), 2.0f);
    EXPECT_EQ(f32At(bytes, 560 + 32 + 12), 4.0f);
}

#endif

TEST(MultifileWriter, TracesEachCall) {
    Multifile m;
    test::DebugCapture capture;
    const double values[] = {1, 2};
    ASSERT_EQ(m.writer.open(), 0);
    ASSERT_EQ(m.writer.AddData(values, 2, 1000.0, 0, 1), 0);
    ASSERT_EQ(m.writer.AddData(values, 2, 2500.5, 0, 1), 0);
    m.writer.close(nullptr);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "MultifileWriter::open " + m.path + " OK\n",
                                   "MultifileWriter::AddData: points= 2; timestamp= 1000.000000\n",
                                   "MultifileWriter::AddData: initializing header\n",
                                   "MultifileWriter::AddData: points= 2; timestamp= 2500.500000\n",
                                   "MultifileWriter::close\n",
                               }));
}

} // namespace
} // namespace zvk
