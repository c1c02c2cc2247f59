#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "acquisition/thread_base.h"
#include "log/log.h"
#include "support/worker_support.h"

namespace zvk {
namespace {

// The slot every body here shares, as workers on one workspace do.
const std::shared_ptr<WorkerSlot>& slot() {
    static const std::shared_ptr<WorkerSlot> shared = std::make_shared<WorkerSlot>();
    return shared;
}

// A body that accepts or refuses, then works until the kill request.
class Body : public CThreadBase {
public:
    Body() : CThreadBase(slot(), std::make_shared<Log>()) {}
    bool refuse = false;
    std::atomic<int> accepted{0};
    std::atomic<int> finished{0};

protected:
    void ThreadProc() override {
        if (refuse) {
            startFailedEvent_.set();
            return;
        }
        accepted += 1;
        startedEvent_.set();
        killEvent_.wait(platform::Infinite);
        finished += 1;
        runOver();
        doneEvent_.set();
    }
};

bool noWorker() { return !slot()->alive(); }

TEST(ThreadBase, StopBeforeAnyStartDoesNothing) {
    auto body = std::make_shared<Body>();
    body->Stop();
    EXPECT_FALSE(body->IsStarted());
}

TEST(ThreadBase, StartWhileARunIsInProgressIsRefusedWithoutTouchingIt) {
    auto body = std::make_shared<Body>();
    ASSERT_TRUE(body->Start());
    EXPECT_TRUE(body->IsStarted());
    EXPECT_TRUE(body->isRunning());

    EXPECT_FALSE(body->Start());
    EXPECT_EQ(body->accepted, 1);
    EXPECT_TRUE(body->isRunning());
    EXPECT_EQ(body->finished, 0);

    body->Stop(); // the running body still gets the kill request and finishes
    EXPECT_EQ(body->finished, 1);
    EXPECT_FALSE(body->isRunning());
    EXPECT_TRUE(test::waitUntil(noWorker));
}

TEST(ThreadBase, SecondRunOnTheSameObjectStartsFromFreshEvents) {
    auto body = std::make_shared<Body>();
    ASSERT_TRUE(body->Start());
    body->Stop();
    body->Stop(); // after the end: returns at once
    ASSERT_TRUE(body->Start());
    // Had the first run's done or kill signal survived, the new body would already
    // have finished, or Stop would return before it does.
    EXPECT_EQ(body->finished, 1);
    body->Stop();
    EXPECT_EQ(body->finished, 2);
    EXPECT_TRUE(body->IsStarted());
    EXPECT_TRUE(test::waitUntil(noWorker));
}

TEST(ThreadBase, RefusedOrImpossibleStartsReportFalse) {
    auto refusing = std::make_shared<Body>();
    refusing->refuse = true;
    EXPECT_FALSE(refusing->Start());
    EXPECT_FALSE(refusing->IsStarted());
    EXPECT_FALSE(refusing->isRunning());
    EXPECT_TRUE(test::waitUntil(noWorker));

    // A refused start does not keep the next one out.
    refusing->refuse = false;
    EXPECT_TRUE(refusing->Start());
    refusing->Stop();

    // Without shared ownership a stuck thread could outlive its object.
    Body unowned;
    EXPECT_FALSE(unowned.Start());
    EXPECT_TRUE(test::waitUntil(noWorker));
}

TEST(ThreadBase, OnlyOneWorkerRunsInTheProcess) {
    auto first = std::make_shared<Body>();
    auto second = std::make_shared<Body>();
    ASSERT_TRUE(first->Start());
    EXPECT_FALSE(second->Start());
    EXPECT_FALSE(second->IsStarted());
    first->Stop();
    EXPECT_TRUE(second->Start()); // waits for the first thread's last steps, if need be
    second->Stop();
    EXPECT_TRUE(test::waitUntil(noWorker));
}

} // namespace
} // namespace zvk
