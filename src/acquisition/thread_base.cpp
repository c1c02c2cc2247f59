#include "acquisition/thread_base.h"

#include <new>

#include "log/log.h"

namespace zvk {

namespace {

constexpr uint32_t StopWaitMs = 5000;

} // namespace

bool WorkerSlot::claim() {
    for (uint32_t waited = 0;; ++waited) {
        int state = Free;
        if (state_.compare_exchange_strong(state, Running)) return true;
        if (state != Ending || waited >= StopWaitMs) return false;
        platform::sleepMs(1);
    }
}

void CThreadBase::runOver() {
    runActive_ = false;
    slot_->markEnding();
}

CThreadBase::CThreadBase(std::shared_ptr<WorkerSlot> slot, std::shared_ptr<Log> log)
    : log_(std::move(log)), slot_(std::move(slot)) {}

CThreadBase::~CThreadBase() { platform::threadClose(threadHandle_); }

void CThreadBase::ThreadEntry(void* arg) {
    std::shared_ptr<CThreadBase>* self = static_cast<std::shared_ptr<CThreadBase>*>(arg);
    (*self)->ThreadProc();
    (*self)->runOver(); // also after a refusal or a run that Stop gave up on
    // The last reference may be this one, when the owner let go while the thread
    // was stuck: the object then ends here, before the slot is free again.
    const std::shared_ptr<WorkerSlot> slot = (*self)->slot_;
    delete self;
    slot->release();
}

bool CThreadBase::Start() {
    platform::Lock control(controlLock_);
    if (runActive_) return false;
    // An earlier run is over, but its thread may still be sending its last signals.
    if (threadHandle_ && !platform::threadWait(threadHandle_, StopWaitMs)) return false;
    std::shared_ptr<CThreadBase> self = weak_from_this().lock();
    if (!self) return false;
    if (!slot_->claim()) return false; // a worker that Stop gave up on is still stuck

    startedEvent_.reset();
    startFailedEvent_.reset();
    killEvent_.reset();
    doneEvent_.reset();
    abandoned_ = false;
    platform::threadClose(threadHandle_);
    threadHandle_ = nullptr;
    runActive_ = true;
    std::shared_ptr<CThreadBase>* keep = new (std::nothrow) std::shared_ptr<CThreadBase>(std::move(self));
    if (keep) threadHandle_ = platform::threadCreate(&CThreadBase::ThreadEntry, keep, &killEvent_);
    if (!threadHandle_) {
        delete keep;
        runActive_ = false;
        slot_->release();
        return false;
    }
    platform::threadSetTimeCritical(threadHandle_);
    if (platform::Event::waitAny(startedEvent_, startFailedEvent_, platform::Infinite) != platform::WaitObject0) {
        runActive_ = false;
        return false;
    }
    started_ = true;
    return true;
}

void CThreadBase::Stop() {
    platform::Lock control(controlLock_);
    if (!threadHandle_) return;
    killEvent_.set();
    if (doneEvent_.wait(StopWaitMs) == platform::WaitObject0) return;

    // The thread is stuck, typically in an instrument call. It is never killed (a
    // thread killed inside a lock of the run-time library leaves it held for good):
    // from here on it leaves everything alone and ends when the call returns; the
    // object stays alive for it, and starts are refused until it has ended.
    bool runLeftOpen; // and no other Stop has ended it for the host already
    {
        platform::Lock lock(abandonLock_);
        runLeftOpen = runActive_ && !abandoned_;
        abandoned_ = true;
    }
    debugPrint(*log_, L"zvkInstrument CThreadBase::Stop: thread did not end within %u ms; left to end on its own",
               StopWaitMs);
    if (runLeftOpen) onAbandoned();
}

} // namespace zvk
