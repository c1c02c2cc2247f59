#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstddef>
#include <unistd.h>

#include "instrument/clock.h"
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

TEST(Clock, CurrentTimeIsLocalMillisecondsSince1601) {
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    const double expected = (static_cast<double>(now) + local.tm_gmtoff + 11644473600.0) * 1000.0;
    const double ms = currentTimeMs();
    EXPECT_NEAR(ms, expected, 2000.0);
    EXPECT_EQ(ms, static_cast<double>(static_cast<uint64_t>(ms))); // whole milliseconds
}

TEST(PlatformFiles, WidePathsAreUtf8OnDisk) {
    test::TempDir temp;
    const std::string dir = temp.path();
    const std::wstring wdir = temp.wpath();
    std::wstring wpath = wdir + L"/m\u00fcller.txt";
    FILE* f = platform::openFile(wpath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    const std::string narrow = std::string(dir) + "/m\xc3\xbcller.txt";
    EXPECT_EQ(access(narrow.c_str(), F_OK), 0);
    EXPECT_TRUE(platform::accessible(wpath.c_str(), 6));
    EXPECT_FALSE(platform::accessible((wdir + L"/missing").c_str(), 4));
}

} // namespace
} // namespace zvk

namespace zvk {
namespace {

// A debug viewer as a user would run one: whatever binds the socket gets the lines.
TEST(PlatformDebugOutput, ReachesAViewerListeningOnTheDebugSocket) {
    int viewer = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(viewer, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = test::debugSocketName();
    ASSERT_FALSE(name.empty());
    ASSERT_LT(name.size(), sizeof address.sun_path);
    memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(bind(viewer, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    timeval wait{0, 100000};
    setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The driver looks for a missing viewer once a second.
    char got[256] = {};
    ssize_t n = -1;
    for (int i = 0; i < 30 && n <= 0; ++i) {
        platform::debugOutputW(L"ZVK::GetData Final Packet \u00e9\n");
        n = recv(viewer, got, sizeof got - 1, 0);
    }
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(got, static_cast<size_t>(n)), "ZVK::GetData Final Packet \xc3\xa9\n");
    close(viewer);
    platform::debugOutputA("viewer gone: dropped\n"); // never blocks or fails
}

} // namespace
} // namespace zvk
