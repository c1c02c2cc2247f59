/*
 * Tests call the driver's exported C functions and then inspect its shared state: status, last
 * recorded error, instrument and worker pointers, settings and audit trail. The fixture closes the
 * driver before and after each test, so each test starts from the closed status. Instrument id 1
 * opens the simulator, id 2 is refused, and id 0 fails with no device attached. A separate test
 * checks that the names the built shared library exports match the header's declarations, reading
 * the export table on Windows and running nm elsewhere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "support/api_support.h"
#include "support/test_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

class DriverStateTest : public ::testing::Test {
protected:
    // Closing first clears any instrument or error status left by an earlier test, whatever order
    // the tests run in.
    void SetUp() override { spectrometer_close(); }
    void TearDown() override { spectrometer_close(); }

};

TEST_F(DriverStateTest, NothingOpen) {
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
    int version = 0;
    EXPECT_EQ(spectrometer_getDLLVersion(&version), 0);
    // This is the same number the open path logs as "zvkInstrument.dll version 90314".
    EXPECT_EQ(version, 90314);
    version = 5;
    // Preloading 5 shows that a failing getter leaves its output untouched.
    EXPECT_EQ(spectrometer_getFirmwareVersion(&version), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(spectrometer_close(), 1);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
}

TEST_F(DriverStateTest, OpenTheSimulator) {
    test::DebugCapture capture;
    EXPECT_EQ(spectrometer_open(1), 0);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_READY);
    EXPECT_EQ(test::driverLastError(), 0);
    int firmware = 0;
    EXPECT_EQ(spectrometer_getFirmwareVersion(&firmware), 0);
    EXPECT_EQ(firmware, 784);
    ASSERT_NE(driver().worker(), nullptr);
    // Open creates the worker but does not start it; a collection or coadd call starts it.
    EXPECT_FALSE(driver().worker()->IsStarted());
    for (const char* line : {"zvkInstrument setLastError 0\n", "zvkInstrument open(id = 1)\n",
                             "zvkInstrument.dll version 90314\n", "zvk Version is 310\n"})
        EXPECT_TRUE(capture.contains(line)) << line;

    EXPECT_EQ(spectrometer_close(), 1);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
    EXPECT_EQ(driver().instrument(), nullptr);
    EXPECT_EQ(spectrometer_getFirmwareVersion(&firmware), ZVK_ERROR_NOT_OPEN);
}

// Each code's row says how it reaches the host: a failure with a Recorded code is
// kept as the last error, one with a Returned code is not, and a code that exports
// treat both ways is marked Both. An error recorded before each call (7) shows
// whether the failure touched it.
TEST_F(DriverStateTest, ExportsRecordTheirFailuresAsTheCodeTableSays) {
    // These buffers outlive the lambdas, because the interferogram case captures them by
    // reference.
    double values[4], t;
    int points = 4;
    const struct {
        const char* name;
        bool simulator; // open during the call
        std::function<int()> call;
        int code;
        bool recorded;
    } cases[] = {
        {"unknown instrument id", false, [] { return spectrometer_open(2); }, ZVK_ERROR_INVALID_ARGUMENT, true},
        {"status into null", false, [] { return spectrometer_getStatus(nullptr); }, ZVK_ERROR_INVALID_ARGUMENT, true},
        {"last error into null", false, [] { return spectrometer_getLastError(nullptr); }, ZVK_ERROR_INVALID_ARGUMENT,
         false},
        {"null title", false, [] { return spectrometer_setTitle(nullptr, "", ""); }, ZVK_ERROR_INVALID_ARGUMENT, false},
        {"resolution 5", false, [] { return spectrometer_setResolution(5); }, ZVK_ERROR_INVALID_RESOLUTION, true},
        {"firmware with nothing open", false, [] { int v; return spectrometer_getFirmwareVersion(&v); },
         ZVK_ERROR_NOT_OPEN, false},
        {"stop with nothing open", false, [] { return spectrometer_stop(); }, ZVK_ERROR_NOT_RUNNING, true},
        {"start with nothing open", false, [] { return spectrometer_startCoadd(); }, ZVK_ERROR_START_FAILED, true},
        {"background of one file", false,
         [] {
             int files = 0;
             spectrometer_getFiles(&files);
             spectrometer_setFiles(1);
             // With the files setting at 1 the basis set is refused as too few files; the old
             // count is restored afterwards so later cases and tests see it unchanged.
             const int rc = spectrometer_collectBasisSet();
             spectrometer_setFiles(files);
             return rc;
         },
         ZVK_ERROR_TOO_FEW_FILES, true},
        {"interferogram before the first file", true, [&] { return spectrometer_getIFG(values, &points, &t); },
         ZVK_ERROR_NO_DATA, false},
        {"temperature on the simulator", true, [] { return temperature_sendCommand("T"); }, ZVK_ERROR_NOT_SUPPORTED,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Simulator cases reopen on every pass, which replaces any instrument from an earlier
        // case.
        if (c.simulator) {
            ASSERT_EQ(spectrometer_open(1), 0);
        } else {
            spectrometer_close();
        }
        // Pointing storage at a missing folder records PATH_NOT_ACCESSIBLE as the last error, so a
        // call that does not record its failure leaves that code in place.
        ASSERT_EQ(spectrometer_setStorageFolder(L"/no such folder"), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(test::driverLastError(), c.recorded ? c.code : ZVK_ERROR_PATH_NOT_ACCESSIBLE);
        const ErrorCodeInfo* end = ErrorCodes + ErrorCodeCount;
        // The case's code must have a row in the driver's ErrorCodes table.
        const ErrorCodeInfo* row = std::find_if(ErrorCodes, end, [&](const ErrorCodeInfo& r) { return r.code == c.code; });
        ASSERT_NE(row, end);
        // Rows marked Both are skipped, because some exports record that code while others only
        // return it.
        if (row->recording != Recording::Both) {
            EXPECT_EQ(row->recording == Recording::Recorded, c.recorded);
        }
    }
}

TEST_F(DriverStateTest, UnknownInstrumentIdIsRecorded) {
    EXPECT_EQ(spectrometer_open(2), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    EXPECT_EQ(driver().instrument(), nullptr);
}

TEST_F(DriverStateTest, RealInstrumentWithoutDeviceFailsWithDeviceNotFound) {
    // With a device attached, open(0) could reach real hardware, so the test would not see the
    // failure.
    if (test::ftdiDeviceAttached()) GTEST_SKIP() << "an FTDI device is attached";
    const ScanThread* before = driver().worker().get();
    test::DebugCapture capture;
    // Open fails with the same code the version query logs, "zvk Version FAIL 32".
    EXPECT_EQ(spectrometer_open(0), 32);
    EXPECT_EQ(test::driverLastError(), 32);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    // A failed open keeps the previous worker and does not create a new one.
    EXPECT_EQ(driver().worker().get(), before); // no new worker
    EXPECT_NE(driver().instrument(), nullptr); // kept until the next open or close
    EXPECT_TRUE(capture.contains("zvk Version FAIL 32\n"));
}

TEST_F(DriverStateTest, OpenAgainReplacesTheInstrument) {
    ASSERT_EQ(spectrometer_open(1), 0);
    // A weak_ptr lets the test see the first instrument destroyed without keeping it alive itself.
    std::weak_ptr<Instrument> first = driver().instrument();
    test::DebugCapture capture;
    ASSERT_EQ(spectrometer_open(1), 0);
    EXPECT_TRUE(capture.contains("zvkInstrument close\n"));
    EXPECT_TRUE(first.expired());
    EXPECT_NE(driver().instrument(), nullptr);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_READY);
}

TEST_F(DriverStateTest, InitializeLeavesErrorStatusWithNoError) {
    ASSERT_EQ(spectrometer_open(2), ZVK_ERROR_INVALID_ARGUMENT);
    // Initialize resets the last error to 0 but leaves the ERROR status that the refused open set.
    EXPECT_EQ(spectrometer_initialize(), 0);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    EXPECT_EQ(test::driverLastError(), 0);
}

TEST_F(DriverStateTest, NullPointers) {
    ASSERT_EQ(spectrometer_open(1), 0);
    // Getters record 8; reading the last error only returns it.
    for (auto getter : {spectrometer_getStatus, spectrometer_getDLLVersion, spectrometer_getFirmwareVersion}) {
        // Resetting before each getter lets every getter's own recording of error 8 be seen on its
        // own.
        ASSERT_EQ(spectrometer_initialize(), 0);
        EXPECT_EQ(getter(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    }
    ASSERT_EQ(spectrometer_initialize(), 0);
    // Unlike the getters above, reading the last error into null returns the code without
    // recording it, so the last error stays 0.
    EXPECT_EQ(spectrometer_getLastError(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), 0);
}

TEST_F(DriverStateTest, SettingsSurviveCloseAndOpen) {
    // The fixture does not recreate the driver, so settings carry over between tests; the values
    // changed here are restored at the end.
    const int scans = driver().settings().scans();
    driver().editSettings().setScans(7);
    driver().editSettings().setLaserWavelength(0.6328);
    ASSERT_EQ(spectrometer_open(1), 0);
    spectrometer_close();
    ASSERT_EQ(spectrometer_open(1), 0);
    EXPECT_EQ(driver().settings().scans(), 7);
    EXPECT_EQ(driver().settings().laserWavelength(), 0.6328);
    driver().editSettings().setScans(scans);
    // The wavelength is put back to 0.63299, a fixed value rather than one saved before the test.
    driver().editSettings().setLaserWavelength(0.63299);
}

TEST_F(DriverStateTest, CloseFreesTheAuditTrail) {
    ASSERT_EQ(spectrometer_open(1), 0);
    ASSERT_EQ(driver().addTextToAuditTrail("abc"), 0);
    spectrometer_close();
    // After close, the audit trail passes a null text to the callback.
    driver().auditTrail().use([](const char* trail) { EXPECT_EQ(trail, nullptr); });
}

// The shipped library exports exactly the functions of the public header, under
// their plain names.
TEST(Exports, SharedLibraryExportsExactlyThePublicHeader) {
    std::ifstream header(ZVK_SOURCE_DIR "/include/zvkInstrument.h");
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::set<std::string> declared;
    // This captures the function name of every "ZVK_EXPORT int ZVKAPI name(" declaration.
    std::regex decl(R"(ZVK_EXPORT\s+int\s+ZVKAPI\s+(\w+)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) declared.insert((*it)[1]);
    // An unread or missing header would give an empty set, which an empty export list would match,
    // so an empty set fails here.
    ASSERT_FALSE(declared.empty());

    std::set<std::string> exported;
#ifdef _WIN32
    // The DLL's own export table. 32-bit hosts import the stdcall-decorated names,
    // 64-bit ones the plain names.
    HMODULE dll = LoadLibraryW(std::filesystem::path(ZVK_SHARED_LIBRARY).wstring().c_str());
    ASSERT_NE(dll, nullptr);
    const BYTE* base = reinterpret_cast<const BYTE*>(dll);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_EXPORT_DIRECTORY* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
        base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + table->AddressOfNames);
    // A 32-bit stdcall name such as "_f@8" yields "f"; on 64-bit the whole name is the capture.
    const std::regex decorated(sizeof(void*) == 4 ? R"(_(\w+)@\d+)" : R"((\w+))");
    for (DWORD i = 0; i < table->NumberOfNames; ++i) {
        const std::string name = reinterpret_cast<const char*>(base + names[i]);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(name, match, decorated)) << name;
        // A name the pattern rejects still goes into the set as it stands, so the final comparison
        // reports it too.
        exported.insert(match.size() > 1 ? match[1].str() : name);
    }
    // An export with no name would be missing from the names table, so the two counts must match.
    EXPECT_EQ(table->NumberOfFunctions, table->NumberOfNames); // no exports by ordinal only
    // A thread killed inside a lock of the run-time library would leave it held: the
    // driver never kills one. (The shipped DLLs import no SuspendThread either, which
    // CI checks; the posix-thread run-time library of the test builds does.)
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name; ++library) {
        for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
             thunk->u1.AddressOfData; ++thunk) {
            // Imports by ordinal carry no name to check.
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) continue;
            const std::string name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)->Name;
            EXPECT_NE(name, "TerminateThread");
        }
    }
    FreeLibrary(dll);
#else
    FILE* nm = popen("nm -D --defined-only " ZVK_SHARED_LIBRARY, "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    while (fgets(line, sizeof line, nm)) {
        std::string l(line);
        // The symbol name is the last space-separated field of each nm line.
        std::string name = l.substr(l.find_last_of(' ') + 1);
        // This strips the line ending that fgets keeps.
        name.erase(name.find_last_not_of("\r\n") + 1);
        exported.insert(name);
    }
    pclose(nm);
#endif
    // Set equality catches both exports missing from the library and extra ones not in the header.
    EXPECT_EQ(exported, declared);
}

} // namespace
} // namespace zvk
