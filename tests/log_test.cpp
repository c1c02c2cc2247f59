#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "driver/driver_state.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using test::DebugCapture;
using test::TempDir;

// The log is a text file: on Windows its lines end in CR LF.
std::string fileText(std::string text) {
#ifdef _WIN32
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, 1, '\r');
#endif
    return text;
}

TEST(DebugLog, LinesReachDebugOutputOnlyUntilAFolderIsSet) {
    Log log;
    DebugCapture capture;
    debugPrint(log, L"zvkInstrument close");
    debugPrintA(log, "ZVK::SendMessage %s", "V");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"zvkInstrument close\n", "ZVK::SendMessage V\n"}));
}

TEST(DebugLog, FileStartsEmptyAndIsRecreatedOnEachOpen) {
    Log log;
    TempDir dir;
    log.open(dir.wpath().c_str());
    EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")), "");
    debugPrint(log, L"first %d", 1);
    log.open(dir.wpath().c_str()); // same folder again: a new empty file
    debugPrintA(log, "second");
    log.open(nullptr);
    EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")), fileText("second\n"));
}

// A crash must not lose what was traced before it.
TEST(DebugLog, EachLineIsInTheFileAsSoonAsItIsWritten) {
    Log log;
    TempDir dir;
    log.open(dir.wpath().c_str());
    debugPrint(log, L"ZVK::GetData reading");
    debugPrintA(log, "ZVK::SendMessage %s", "C");
    EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")), fileText("ZVK::GetData reading\nZVK::SendMessage C\n"));
    log.open(nullptr);
}

// Lines of a batch (a scan of the worker) are written when the outermost batch
// ends: what a kill takes is the operation in progress, never a finished one.
TEST(DebugLog, BatchedLinesAreInTheFileWhenTheBatchEnds) {
    Log log;
    TempDir dir;
    log.open(dir.wpath().c_str());
    {
        LogBatch scan(log);
        debugPrint(log, L"zvkInstrument scanThread:GetData OK %d points", 4096);
        {
            LogBatch fetch(log);
            debugPrintA(log, "FTD::Read read %d bytes", 1004);
        }
        EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")), "");
    }
    EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")),
              fileText("zvkInstrument scanThread:GetData OK 4096 points\nFTD::Read read 1004 bytes\n"));
    log.open(nullptr);
}

// Host text with control characters must not start lines of its own, and a byte
// the C library cannot convert must not cut the line.
TEST(DebugLog, ControlCharactersAreEscapedAndHostBytesKeepTheLineWhole) {
    Log log;
    TempDir dir;
    DebugCapture capture;
    log.open(dir.wpath().c_str());
    debugPrintA(log, "zvk spectrometer_execute %s", "V\r\nfake line\t\x01\x7f\xe9");
    debugPrint(log, L"writeSpc filename= %ls; comment= %ls; points= %d", L"a\u0085\n.spc",
               TraceText("run \xe9t\xc3\xa9\r\nzvkInstrument close").c_str(), 3);
    const std::string cut = std::string(1021, 'c');
    debugPrintA(log, "%s\n", cut.c_str()); // the escape would pass the limit: cut before it
    log.open(nullptr);
    const std::vector<std::string> expected = {
        "zvk spectrometer_execute V\\r\\nfake line\\t\\x01\\x7F\xe9\n",
        "writeSpc filename= a\\x85\\n.spc; comment= run \\xE9t\xc3\xa9\\r\\nzvkInstrument close; points= 3\n",
        cut + "\n"};
    EXPECT_EQ(capture.lines(), expected);
#ifndef _WIN32 // on Windows the wide line is in the ANSI code page
    EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")), expected[0] + expected[1] + expected[2]);
#endif
}

TEST(DebugLog, LongMessagesAreCutAt1022Characters) {
    Log log;
    TempDir dir;
    DebugCapture capture;
    log.open(dir.wpath().c_str());
    std::string narrow(2000, 'n');
    std::wstring wide(2000, L'w');
    debugPrintA(log, "%s", narrow.c_str());
    debugPrint(log, L"%ls", wide.c_str());
    log.open(nullptr);
    const std::string expected = std::string(1022, 'n') + "\n" + std::string(1022, 'w') + "\n";
    EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")), fileText(expected));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{std::string(1022, 'n') + "\n", std::string(1022, 'w') + "\n"}));
}

TEST(DebugLog, PercentSignsInArgumentsAreWrittenAsTheyAre) {
    Log log;
    TempDir dir;
    DebugCapture capture;
    log.open(dir.wpath().c_str());
    debugPrint(log, L"zvkInstrument folder %ls", L"C:/data/100%s%n%d");
    log.open(nullptr);
    EXPECT_EQ(test::readFile(dir.file("zvkDLL.log")), fileText("zvkInstrument folder C:/data/100%s%n%d\n"));
    EXPECT_EQ(capture.lines().at(0), "zvkInstrument folder C:/data/100%s%n%d\n");
}

// Wide text goes into the file in the narrow encoding (UTF-8 on Linux, the ANSI code
// page on Windows); the folder may have any name.
TEST(DebugLog, NonAsciiTextIsWrittenInTheNarrowEncoding) {
    Log log;
    TempDir dir;
    const std::wstring wfolder = dir.wpath() + L"/\u00e9t\u00e9-\u03b1\u03b2-\u4e2d\u6587";
    const std::filesystem::path folder = test::widePath(wfolder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    log.open(wfolder.c_str());
    debugPrint(log, L"writeSpc opening %ls", L"/daten/m\u00fcller/\u4e2d.spc");
    log.open(nullptr);
    char narrow[64];
    ASSERT_TRUE(platform::wideToNarrow(L"writeSpc opening /daten/m\u00fcller/\u4e2d.spc\n", narrow, sizeof narrow));
#ifndef _WIN32
    EXPECT_STREQ(narrow, "writeSpc opening /daten/m\xc3\xbcller/\xe4\xb8\xad.spc\n");
#endif
    std::ifstream in(folder / "zvkDLL.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, fileText(narrow));
}

TEST(DebugLog, UnwritableLogFileOnlyLosesTheFile) {
    Log log;
    TempDir dir;
    const std::wstring missing = dir.wpath() + L"/no/such/folder";
    DebugCapture capture;
    log.open(missing.c_str());
    debugPrintA(log, "still traced");
    EXPECT_TRUE(capture.contains("still traced"));
}

#ifndef _WIN32 // Windows' C run-time library opens no path beyond 259 characters
TEST(DebugLog, FolderTooLongForThePathBufferGetsNoLogFile) {
    Log log;
    // Existing folders, so that only the length can refuse one: with "/zvkDLL.log"
    // a 508-character folder still fits the 520-unit path buffer, 509 does not.
    TempDir dir;
    std::string parent = dir.path();
    if (parent.size() > 400) GTEST_SKIP() << "the temporary folder's path is too long for this test";
    while (parent.size() < 508 - 100) {
        parent += "/" + std::string(std::min<size_t>(200, 508 - 100 - parent.size()), 'p');
        ASSERT_TRUE(std::filesystem::create_directory(parent)) << parent;
    }
    const struct {
        size_t length;
        bool logged;
    } cases[] = {{508, true}, {509, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string folder = parent + "/" + std::string(c.length - parent.size() - 1, 'f');
        ASSERT_EQ(folder.size(), c.length);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        DebugCapture capture;
        log.open(std::wstring(folder.begin(), folder.end()).c_str());
        debugPrintA(log, "traced");
        log.open(nullptr);
        EXPECT_TRUE(capture.contains("traced"));
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path().filename().string());
        if (c.logged) {
            EXPECT_EQ(files, std::vector<std::string>{"zvkDLL.log"});
            EXPECT_EQ(test::readFile(folder + "/zvkDLL.log"), "traced\n");
        } else {
            EXPECT_EQ(files, std::vector<std::string>{}); // nor one under a cut-off name
        }
    }
}
#endif

TEST(DebugLog, ConcurrentWritersAndFolderChangesKeepLinesWhole) {
    Log log;
    TempDir a, b;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&log, &stop, t] {
            while (!stop) debugPrintA(log, "writer %d line with some length to it", t);
        });
    for (int i = 0; i < 200; ++i) log.open((i % 2 ? a : b).wpath().c_str());
    stop = true;
    for (std::thread& w : writers) w.join();
    log.open(nullptr);
    for (const TempDir* d : {&a, &b}) {
        std::string content = test::readFile(d->file("zvkDLL.log"));
        size_t pos = 0;
        while (pos < content.size()) {
            size_t end = content.find('\n', pos);
            ASSERT_NE(end, std::string::npos);
            std::string line = content.substr(pos, end - pos);
            EXPECT_EQ(line.rfind("writer ", 0), 0u) << line;
            EXPECT_NE(line.find(" line with some length to it"), std::string::npos) << line;
            pos = end + 1;
        }
    }
}

// Each driver traces to its own log file: a second driver's folder neither takes
// the first one's lines nor closes its file.
TEST(DebugLog, EachDriverWritesItsOwnLogFile) {
    TempDir a, b;
    auto first = std::make_shared<DriverState>();
    auto second = std::make_shared<DriverState>();
    ASSERT_EQ(first->setStorageFolder(a.wpath().c_str()), 0);
    ASSERT_EQ(second->setStorageFolder(b.wpath().c_str()), 0);
    debugPrintA(first->log(), "first driver");
    debugPrintA(second->log(), "second driver");
    second.reset();
    debugPrintA(first->log(), "first driver again");
    first.reset();
    const std::string firstText = test::readFile(a.file("zvkDLL.log"));
    const std::string secondText = test::readFile(b.file("zvkDLL.log"));
    EXPECT_NE(firstText.find(fileText("first driver\n")), std::string::npos) << firstText;
    EXPECT_NE(firstText.find(fileText("first driver again\n")), std::string::npos) << firstText;
    EXPECT_EQ(firstText.find("second driver"), std::string::npos) << firstText;
    EXPECT_NE(secondText.find(fileText("second driver\n")), std::string::npos) << secondText;
    EXPECT_EQ(secondText.find("first driver"), std::string::npos) << secondText;
}

} // namespace
} // namespace zvk
