/*
 * Checks the SPC writers by reading back the files they write and comparing bytes at fixed
 * offsets. A 512-byte header comes first, then a 32-byte subheader, then one 32-bit float per
 * point, then an optional log block whose offset the header records at 248. Each test writes into
 * a TempDir, reads the whole file back, and compares either a full ByteImage or single fields read
 * through the At helpers. The failure tests check the returned code and that no file, or only the
 * previous one, remains. Two tests capture the trace lines sent to traceLog.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "files/spc_writer.h"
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
using test::u32At;
using test::widen;

// Expected value for doubles beyond the float range, which round to infinity.
const float inf = std::numeric_limits<float>::infinity();

// Builds the whole expected file and compares it as one string, so a byte written at a wrong
// offset, or left over, fails the test.
TEST(SpcWriter, ChromatogramWithLogMatchesTheLayoutByteForByte) {
    TempDir dir;
    const std::string path = dir.file("irdata.cgm");
    const double values[] = {1.5, -0.1, 1e-50, 1e40, -1e40};
    ASSERT_EQ(writeSpcChromatogram(traceLog, widen(path).c_str(), "GC run 7", values, 5, 1234.5, 0.0, 2.5,
                                   "audit\r\ntrail", 1),
              0);

    ByteImage expected;
    // Header fields filled from the call's arguments: the point count 5 at 4, first X 0.0 at 8,
    // last X 2.5 at 16, and the timestamp 1234.5 at 500. The other bytes are the values the layout
    // fixes for a chromatogram.
    expected.u8(1, 0x4B).u8(2, 1).u8(3, 0x80).u32(4, 5).f64(8, 0.0).f64(16, 2.5).u32(24, 1);
    // Offset 248 holds 564, where the log block starts: 512 + 32 + 5 points × 4 bytes.
    expected.u8(28, 5).u8(29, 2).text(88, "GC run 7").u32(248, 564).f64(500, 1234.5);
    // 32 zero bytes of subheader at 512, then the values as nearest floats.
    const float floats[] = {1.5f, -0.1f, 0.0f, inf, -inf};
    // 1e-50 underflows to 0.0f, and 1e40 and -1e40 overflow to infinities.
    for (size_t i = 0; i < 5; ++i) expected.f32(544 + 4 * i, floats[i]);
    // The log block: disk size 64 + 12 + 1, memory size 4096, text at 64, then a zero.
    expected.u32(564, 77).u32(568, 4096).u32(572, 64).text(628, "audit\r\ntrail").u8(640, 0);
    EXPECT_EQ(test::readFile(path), expected.str());
}

// The same five values go through each wrapper, and the test checks the fixed experiment and unit
// bytes and that firstX and lastX come out as each wrapper sets them.
TEST(SpcWriter, WrappersFixUnitsAndXRange) {
    struct Case {
        const char* name;
        std::function<int(const wchar_t*, const double*)> write;
        uint8_t experiment, xUnits, yUnits;
        double firstX, lastX;
        bool log;
    };
    // The interferogram wrapper takes no X range and stores 0 to count − 1 (4.0 for five points).
    // Only a non-null log text adds a block: "t" gives 64 + 1 + 1 = 66 bytes after the 564 of
    // header, subheader and data.
    const Case cases[] = {
        {"interferogram",
         [](const wchar_t* p, const double* v) { return writeSpcInterferogram(traceLog, p, "", v, 5, 0.0); }, 0, 0, 1,
         0.0, 4.0, false},
        {"singlebeam",
         [](const wchar_t* p, const double* v) {
             return writeSpcSinglebeam(traceLog, p, "", v, 5, 0.0, 4000, 400, "t");
         },
         0, 1, 0, 4000, 400, true},
        {"transmittance",
         [](const wchar_t* p, const double* v) {
             return writeSpcTransmittance(traceLog, p, "", v, 5, 0.0, 4000, 400, "t");
         },
         0, 1, 128, 4000, 400, true},
        {"absorbance",
         [](const wchar_t* p, const double* v) {
             return writeSpcAbsorbance(traceLog, p, "", v, 5, 0.0, 700, 3900, nullptr);
         },
         0, 1, 2, 700, 3900, false},
        {"chromatogram",
         [](const wchar_t* p, const double* v) {
             return writeSpcChromatogram(traceLog, p, "", v, 5, 0.0, 0.0, 12.5, nullptr, 0);
         },
         0, 5, 2, 0.0, 12.5, false},
    };
    const double values[5] = {1, 2, 3, 4, 5};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(c.write(widen(path).c_str(), values), 0);
        const std::string bytes = test::readFile(path);
        EXPECT_EQ(bytes[2], static_cast<char>(c.experiment));
        EXPECT_EQ(bytes[28], static_cast<char>(c.xUnits));
        EXPECT_EQ(bytes[29], static_cast<char>(c.yUnits));
        EXPECT_EQ(test::f64At(bytes, 8), c.firstX);
        EXPECT_EQ(test::f64At(bytes, 16), c.lastX);
        // A zero log offset marks a file with no log.
        EXPECT_EQ(u32At(bytes, 248), c.log ? 564u : 0u);
        EXPECT_EQ(bytes.size(), c.log ? 564u + 66 : 564u);
    }
}

// With no points the file ends right after the subheader. A log text that is empty but not null
// still gets a 65-byte block (64 + its zero), which puts the log block at 544.
TEST(SpcWriter, EmptySpectrumIsHeaderAndSubheaderOnly) {
    TempDir dir;
    ASSERT_EQ(
        writeSpc(traceLog, widen(dir.file("empty.spc")).c_str(), nullptr, nullptr, 0, 0.0, 1, 2, 0.0, 0.0, nullptr, 0),
        0);
    const std::string bytes = test::readFile(dir.file("empty.spc"));
    EXPECT_EQ(bytes.size(), 544u);
    EXPECT_EQ(u32At(bytes, 4), 0u);
    EXPECT_EQ(u32At(bytes, 24), 1u);

    ASSERT_EQ(writeSpc(traceLog, widen(dir.file("log.spc")).c_str(), nullptr, nullptr, 0, 0.0, 1, 2, 0.0, 0.0, "", 0),
              0);
    // Only the bytes from 544 on are compared; the header part of this image is left unfilled.
    ByteImage log(609);
    log.u32(544, 65).u32(548, 4096).u32(552, 64);
    EXPECT_EQ(test::readFile(dir.file("log.spc")).substr(544), log.str().substr(544));
    EXPECT_EQ(u32At(test::readFile(dir.file("log.spc")), 248), 544u);
}

// The comment field at 88 is 130 bytes long: up to 129 bytes of text, then zeros. A null comment
// gives all zeros, and a 200-byte one is cut at 129.
TEST(SpcWriter, CommentKeepsAtMost129BytesAndAZero) {
    const std::string long200(200, 'c');
    const std::string long129(129, 'c');
    const struct {
        const char* comment;
        std::string stored;
    } cases[] = {
        {nullptr, ""},
        {"short", "short"},
        {long200.c_str(), long200.substr(0, 129)},
        {long129.c_str(), long129},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.size());
        ASSERT_EQ(writeSpcInterferogram(traceLog, widen(dir.file("c.spc")).c_str(), c.comment, nullptr, 0, 0.0), 0);
        std::string field = c.stored;
        // Pads the expected text with zeros to the field's 130 bytes.
        field.resize(130, '\0');
        const std::string bytes = test::readFile(dir.file("c.spc"));
        EXPECT_EQ(bytes.substr(88, 130), field);
        // Offset 218 is 88 + 130, the first byte after the comment field.
        EXPECT_EQ(bytes.substr(218, 30), std::string(30, '\0')); // nothing spills into the axis labels
    }
}

// Disk size is 64 + length + 1. Memory size is the smallest multiple of 4096 above the length plus
// its zero. For example, 4095 + 1 = 4096 is not above 4096, so it gets 8192.
TEST(SpcWriter, LogBlockSizesFollowTheTextLength) {
    const struct {
        size_t length;
        uint32_t disk, memory;
    } cases[] = {{0, 65, 4096}, {4094, 4159, 4096}, {4095, 4160, 8192}, {8192, 8257, 12288}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'a');
        ASSERT_EQ(
            writeSpcSinglebeam(traceLog, widen(dir.file("l.spc")).c_str(), "", nullptr, 0, 0.0, 0, 0, text.c_str()), 0);
        const std::string bytes = test::readFile(dir.file("l.spc"));
        ASSERT_EQ(bytes.size(), 544 + c.disk);
        EXPECT_EQ(u32At(bytes, 544), c.disk);
        EXPECT_EQ(u32At(bytes, 548), c.memory);
        // With no points the block starts at 544, and its text starts 64 bytes in, at 608,
        // followed by a zero.
        EXPECT_EQ(bytes.substr(608), text + '\0');
    }
}

// Doubles are narrowed with round-to-nearest. Magnitudes below the float range keep their sign as
// ±0, and magnitudes past the float range become ±infinity.
TEST(SpcWriter, ValuesAreStoredAsTheNearestFloat) {
    const float floatMax = std::numeric_limits<float>::max();
    const struct {
        double value;
        float stored;
    } cases[] = {
        {1e-50, 0.0f}, {-1e-50, -0.0f}, {1e40, inf}, {-1e40, -inf}, {0.1, 0.1f}, {floatMax, floatMax},
        // Just below and at halfway from the largest float to the next power of two.
        {0x1.fffffefp127, floatMax}, {0x1.ffffffp127, inf}, {-0x1.ffffffp127, -inf},
    };
    std::vector<double> values;
    for (const auto& c : cases) values.push_back(c.value);
    // NaN is appended after the table, because NaN compares unequal to itself and needs its own
    // isnan check.
    values.push_back(std::nan(""));
    TempDir dir;
    ASSERT_EQ(writeSpcInterferogram(traceLog, widen(dir.file("f.spc")).c_str(), "", values.data(),
                                    static_cast<int>(values.size()), 0.0),
              0);
    const std::string bytes = test::readFile(dir.file("f.spc"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].value);
        // The sign is compared separately because -0.0f == 0.0f is true.
        EXPECT_EQ(std::signbit(f32At(bytes, 544 + 4 * i)), std::signbit(cases[i].stored));
        EXPECT_EQ(f32At(bytes, 544 + 4 * i), cases[i].stored);
    }
    EXPECT_TRUE(std::isnan(f32At(bytes, 544 + 4 * std::size(cases))));
}

// Each path fails at its folder: missing, a plain file, or a folder without write access. The
// writer must return the operating system's code for that failure. The stat check confirms that no
// file was created.
TEST(SpcWriter, UnusableFolderReturnsTheSystemCodeAndCreatesNothing) {
    TempDir dir;
    test::writeFile(dir.file("plain"), "not a folder");
    const std::string unwritable = test::unwritableFolder(dir);
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {dir.file("missing/irref.spc"), test::NotFound},
        {dir.file("plain/irref.spc"), test::NotAFolder},
        {unwritable + "/irref.spc", test::AccessDenied},
    };
    const double values[] = {1.0, 2.0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(writeSpcSinglebeam(traceLog, widen(c.path).c_str(), "", values, 2, 0.0, 0, 1, "log"), c.code);
        struct stat st;
        EXPECT_NE(stat(c.path.c_str(), &st), 0);
    }
}

// Arguments are refused before the old file is touched. The file is rewritten before each case,
// and after each call its content must still be the same.
TEST(SpcWriter, RefusedArgumentsLeaveAnExistingFileAsItWas) {
    const double values[] = {1.0};
    const struct {
        const char* name;
        const double* values;
        int count;
        int code;
    } cases[] = {
        {"negative count", values, -1, platform::ErrorInvalidArgument},
        {"no values", nullptr, 3, platform::ErrorInvalidArgument},
        // 4 bytes per point would carry the file past its 32-bit offsets.
        {"count beyond 4 GiB", values, 1 << 30, platform::ErrorFileTooLarge},
    };
    TempDir dir;
    const std::string path = dir.file("irref.spc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(path, "previous run");
        EXPECT_EQ(writeSpc(traceLog, widen(path).c_str(), "", c.values, c.count, 0.0, 1, 0, 0, 1, nullptr, 0), c.code);
        EXPECT_EQ(test::readFile(path), "previous run");
    }
    // A null file name is refused with the same code as bad counts.
    EXPECT_EQ(writeSpc(traceLog, nullptr, "", values, 1, 0.0, 1, 0, 0, 1, nullptr, 0), platform::ErrorInvalidArgument);
}

#ifndef _WIN32
// A write that fails part-way, as on a full disk (here the process's file size limit),
// reports the system's code and leaves the previous file whole. The small file fails
// only when its buffered bytes are flushed; the large one while its values are written.
// (Windows has no file size limit for a process.)
TEST(SpcWriter, FailedRewriteKeepsThePreviousFile) {
    // A first, successful write gives the file that each failed rewrite must leave unchanged.
    TempDir dir;
    const std::string path = dir.file("irdata.cgm");
    const std::vector<double> previous(10, 0.5);
    ASSERT_EQ(writeSpcChromatogram(traceLog, widen(path).c_str(), "run 1", previous.data(), 10, 0.0, 0, 1, "audit", 1),
              0);
    const std::string before = test::readFile(path);

    for (int count : {100, 100000}) {
        SCOPED_TRACE(count);
        const std::vector<double> values(count, 1.0);
        rlimit saved;
        // The saved limit is restored right after the call, before any expectation can end the
        // test with the limit still set.
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = 300;
        // Ignoring SIGXFSZ lets the write past 300 bytes fail with EFBIG instead of ending the
        // process.
        const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const int rc =
            writeSpcChromatogram(traceLog, widen(path).c_str(), "run 2", values.data(), count, 0.0, 0, 1, "audit", 1);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, handler);
        EXPECT_EQ(rc, EFBIG);
        EXPECT_EQ(test::readFile(path), before);
        std::vector<std::string> names;
        // Lists the folder to check that the failed write left only the original file behind.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"irdata.cgm"}) << "temporary file left behind";
    }
}
#endif

// The file keeps the host's bytes; its trace line stays one whole line.
TEST(SpcWriter, TitleWithLineBreaksAndNonAsciiBytesIsStoredAsItIsAndTracedEscaped) {
    TempDir dir;
    test::DebugCapture capture;
    // The title holds a byte above 0x7F and a CR LF, which must reach the file unchanged but be
    // escaped in the trace.
    const char title[] = "M\xfcller run\r\nzvkInstrument close";
    ASSERT_EQ(writeSpcInterferogram(traceLog, widen(dir.file("t.spc")).c_str(), title, nullptr, 0, 0.0), 0);
    // sizeof title counts the terminating zero, so the stored zero after the text is compared too.
    EXPECT_EQ(test::readFile(dir.file("t.spc")).substr(88, sizeof title), std::string(title, sizeof title));
    // With zero points, the interferogram's last X is count − 1 = -1, which the trace prints as
    // -1.000000.
    EXPECT_EQ(capture.lines().at(0), "writeSpc filename= " + dir.file("t.spc") +
                                         "; comment= M\\xFCller run\\r\\nzvkInstrument close; points= 0; "
                                         "timestamp= 0.000000; firstX= 0.000000; lastX= -1.000000\n");
}

// With a null log text, the trace ends at the data step, and the parameter line comes before the
// open.
TEST(SpcWriter, TracesEachStep) {
    TempDir dir;
    test::DebugCapture capture;
    const double values[] = {1.0, 2.0};
    ASSERT_EQ(writeSpcAbsorbance(traceLog, widen(dir.file("a.spc")).c_str(), "check", values, 2, 1.5, 10, 20, nullptr),
              0);
    const std::string path = dir.file("a.spc");
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"writeSpc filename= " + path +
                                            "; comment= check; points= 2; timestamp= 1.500000; firstX= 10.000000; "
                                            "lastX= 20.000000\n",
                                        "writeSpc opening " + path + "\n", "writeSpc writing header\n",
                                        "writeSpc writing sub-header\n", "writeSpc writing data\n"}));
}

} // namespace
} // namespace zvk
