#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/clock.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using platform::Event;
using platform::WaitObject0;
using platform::WaitTimeout;

TEST(PlatformEvent, ManualResetStaysSignalledUntilReset) {
    Event e;
    EXPECT_EQ(e.wait(0), WaitTimeout);
    e.set();
    EXPECT_EQ(e.wait(0), WaitObject0);
    EXPECT_EQ(e.wait(0), WaitObject0); // a wait does not consume the signal
    e.reset();
    EXPECT_EQ(e.wait(10), WaitTimeout);
}

TEST(PlatformEvent, WaitAnyReportsWhichEventAndPrefersTheFirst) {
    Event a, b;
    EXPECT_EQ(Event::waitAny(a, b, 0), WaitTimeout);
    b.set();
    EXPECT_EQ(Event::waitAny(a, b, 0), WaitObject0 + 1);
    a.set();
    EXPECT_EQ(Event::waitAny(a, b, 0), WaitObject0);
}

TEST(PlatformEvent, WaitWakesWhenAnotherThreadSets) {
    Event a, b;
    std::thread setter([&] {
        platform::sleepMs(20);
        b.set();
    });
    EXPECT_EQ(Event::waitAny(a, b, platform::Infinite), WaitObject0 + 1);
    setter.join();
}

TEST(PlatformThread, RunsTheRoutineAndReportsItsEnd) {
    std::atomic<int> ran{0};
    platform::Thread* t = platform::threadCreate([](void* p) { static_cast<std::atomic<int>*>(p)->store(7); }, &ran);
    ASSERT_NE(t, nullptr);
    platform::threadSetTimeCritical(t);
    EXPECT_TRUE(platform::threadWait(t, 5000));
    EXPECT_EQ(ran.load(), 7);
    platform::threadClose(t);
}

TEST(PlatformThread, ClosingTheHandleOfARunningThreadIsSafe) {
    Event go, finished;
    struct Args {
        Event* go;
        Event* finished;
    } args{&go, &finished};
    platform::Thread* t = platform::threadCreate(
        [](void* p) {
            Args* a = static_cast<Args*>(p);
            a->go->wait(platform::Infinite);
            a->finished->set();
        },
        &args);
    ASSERT_NE(t, nullptr);
    platform::threadClose(t);
    go.set();
    EXPECT_EQ(finished.wait(5000), WaitObject0);
}

TEST(PlatformCriticalSection, IsRecursiveLikeTheWin32One) {
    // On another thread, so that a lock that is not recursive fails the test rather
    // than hanging it; the stuck thread keeps what it uses alive.
    auto cs = std::make_shared<platform::CriticalSection>();
    auto done = std::make_shared<Event>();
    std::thread locker([cs, done] {
        platform::Lock outer(*cs);
        platform::Lock inner(*cs); // would deadlock on a plain mutex
        done->set();
    });
    if (done->wait(10000) != WaitObject0) {
        locker.detach();
        FAIL() << "the second lock on the same thread never returned";
    }
    locker.join();
}

#ifdef _WIN32
TEST(PlatformHostEvent, SettingAWin32EventSignalsIt) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    platform::setHostEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    platform::setHostEvent(nullptr); // null means none: nothing happens
    CloseHandle(event);
}
#else
TEST(PlatformHostEvent, SettingAnEventfdHandleMakesItReadable) {
    int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    platform::setHostEvent(handle);
    platform::setHostEvent(handle);
    EXPECT_EQ(poll(&p, 1, 0), 1);
    uint64_t value = 0;
    ASSERT_EQ(read(fd, &value, sizeof value), static_cast<ssize_t>(sizeof value));
    EXPECT_EQ(value, 2u);
    platform::setHostEvent(nullptr); // null means none: nothing happens
    close(fd);
}
#endif

TEST(Clock, CurrentTimeIsLocalMillisecondsSince1601) {
    time_t now = time(nullptr);
    tm local;
#ifdef _WIN32
    localtime_s(&local, &now);
    const double offset = static_cast<double>(_mkgmtime(&local) - now);
#else
    localtime_r(&now, &local);
    const double offset = static_cast<double>(local.tm_gmtoff);
#endif
    const double expected = (static_cast<double>(now) + offset + 11644473600.0) * 1000.0;
    const double ms = currentTimeMs();
    EXPECT_NEAR(ms, expected, 2000.0);
    EXPECT_EQ(ms, static_cast<double>(static_cast<uint64_t>(ms))); // whole milliseconds
}

// Non-Latin names, in a folder of such a name: UTF-8 on disk on Linux, UTF-16
// names on Windows.
TEST(PlatformFiles, WidePathsWithNonLatinNames) {
    test::TempDir dir;
    const std::wstring folder = dir.wpath() + L"/\u00e9t\u00e9-\u03b1\u03b2-\u4e2d\u6587";
    ASSERT_TRUE(std::filesystem::create_directory(test::widePath(folder)));
    const std::wstring wpath = folder + L"/m\u00fcller.txt";
    FILE* f = platform::openFile(wpath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(std::filesystem::exists(test::widePath(wpath)));
#ifndef _WIN32
    const std::string narrow = dir.path() + "/\xc3\xa9t\xc3\xa9-\xce\xb1\xce\xb2-\xe4\xb8\xad\xe6\x96\x87/m\xc3\xbcller.txt";
    EXPECT_EQ(access(narrow.c_str(), F_OK), 0);
#endif
    EXPECT_TRUE(platform::accessible(wpath.c_str(), 6));
    EXPECT_FALSE(platform::accessible((folder + L"/missing").c_str(), 4));
}

} // namespace
} // namespace zvk

namespace zvk {
namespace {

#ifdef _WIN32
// A debug viewer as DebugView is one: the shared buffer, its two events and its
// mutex, by their well-known names.
TEST(PlatformDebugOutput, ReachesADebugViewer) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"DBWinMutex");
    HANDLE bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    HANDLE dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
    ASSERT_TRUE(mutex && bufferReady && dataReady && mapping);
    const char* buffer = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
    ASSERT_NE(buffer, nullptr);
    SetEvent(bufferReady);
    platform::debugOutputW(L"ZVK::GetData Final Packet \u00e9\n");
    ASSERT_EQ(WaitForSingleObject(dataReady, 5000), WAIT_OBJECT_0);
    char expected[64];
    ASSERT_TRUE(platform::wideToNarrow(L"ZVK::GetData Final Packet \u00e9\n", expected, sizeof expected));
    EXPECT_EQ(std::string(buffer + sizeof(DWORD)), expected); // after the writer's process id
    UnmapViewOfFile(buffer);
    for (HANDLE h : {mapping, dataReady, bufferReady, mutex}) CloseHandle(h);
    platform::debugOutputA("viewer gone: dropped\n"); // never blocks or fails
}
#else
// A debug viewer as a user would run one (socat ABSTRACT-LISTEN) on the test
// program's own socket name; -1 on failure.
int listenAsViewer() {
    const std::string name = test::debugSocketName();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path) return -1;
    memcpy(address.sun_path + 1, name.data(), name.size());
    const int viewer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (viewer < 0) return -1;
    if (bind(viewer, reinterpret_cast<sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0 ||
        listen(viewer, 8) != 0) {
        close(viewer);
        return -1;
    }
    return viewer;
}

// Lines held until the flush reach the viewer together.
TEST(PlatformDebugOutput, ReachesAViewerListeningOnTheDebugSocket) {
    const int viewer = listenAsViewer();
    ASSERT_GE(viewer, 0);
    // The driver looks for a missing viewer once a second.
    int connection = -1;
    for (int i = 0; i < 30 && connection < 0; ++i) {
        platform::debugOutputW(L"ZVK::GetData Final Packet \u00e9\n");
        platform::debugOutputA("FTD::Read read 1004 bytes\n");
        platform::debugOutputFlush();
        pollfd p{viewer, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) connection = accept(viewer, nullptr, nullptr);
    }
    ASSERT_GE(connection, 0);
    timeval wait{5, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string expected = "ZVK::GetData Final Packet \xc3\xa9\nFTD::Read read 1004 bytes\n";
    std::string got;
    char buffer[256];
    ssize_t n;
    while (got.size() < expected.size() && (n = recv(connection, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got, expected);
    close(connection);
    close(viewer);
    for (int i = 0; i < 2; ++i) { // the first send may still succeed into the closed socket
        platform::debugOutputA("viewer gone: dropped\n"); // never blocks or fails
        platform::debugOutputFlush();
    }
}

// Anyone may listen on an abstract socket name: a viewer of another user gets no
// line and does not make the driver format any. Needs root to become that user.
TEST(PlatformDebugOutput, AViewerOfAnotherUserGetsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "runs a viewer as a second user (uid 65534), which needs root";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) { // the other user's viewer: counts what reaches it for 3 s
        close(pipeFds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int viewer = listenAsViewer();
        if (viewer < 0) _exit(3);
        long received = 0;
        if (write(pipeFds[1], &received, sizeof received) != sizeof received) _exit(4);
        for (int tick = 0; tick < 30; ++tick) {
            pollfd p{viewer, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            const int connection = accept(viewer, nullptr, nullptr);
            char buffer[256];
            ssize_t n;
            pollfd c{connection, POLLIN, 0};
            while (poll(&c, 1, 200) == 1 && (n = read(connection, buffer, sizeof buffer)) > 0) received += n;
            close(connection);
        }
        _exit(write(pipeFds[1], &received, sizeof received) == sizeof received ? 0 : 5);
    }
    close(pipeFds[1]);
    long received = -1;
    ASSERT_EQ(read(pipeFds[0], &received, sizeof received), static_cast<ssize_t>(sizeof received)); // listening
    bool listened = false;
    for (int i = 0; i < 25; ++i) { // more than two looks for a viewer
        listened = listened || platform::debugOutputListened();
        platform::debugOutputA("zvkInstrument setStorageFolder /root/secret\n");
        platform::debugOutputFlush();
        platform::sleepMs(100);
    }
    EXPECT_FALSE(listened);
    EXPECT_EQ(read(pipeFds[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A zero time-out only looks: a timed wait on a deadline already past would still
// sleep until the next timer tick and switch threads, once per scan.
TEST(PlatformEvent, ZeroTimeOutNeverSleeps) {
    Event a, b;
    rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(a.wait(0), WaitTimeout);
        EXPECT_EQ(Event::waitAny(a, b, 0), WaitTimeout);
    }
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 20) << "voluntary context switches in 2000 zero waits";
}

#endif

} // namespace
} // namespace zvk
