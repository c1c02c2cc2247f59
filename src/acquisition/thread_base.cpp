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

void CThreadBase::RunOver() {
    runActive = false;
    slot_->markEnding();
}

CThreadBase::CThreadBase(std::shared_ptr<WorkerSlot> slot) : slot_(std::move(slot)) {}

CThreadBase::~CThreadBase() { platform::threadClose(threadHandle); }

void CThreadBase::ThreadEntry(void* arg) {
    std::shared_ptr<CThreadBase>* self = static_cast<std::shared_ptr<CThreadBase>*>(arg);
    (*self)->ThreadProc();
    (*self)->RunOver(); // also after a refusal or a run that Stop gave up on
    // The last reference may be this one, when the owner let go while the thread
    // was stuck: the object then ends here, before the slot is free again.
    const std::shared_ptr<WorkerSlot> slot = (*self)->slot_;
    delete self;
    slot->release();
}

bool CThreadBase::Start() {
    platform::Lock control(controlLock);
    if (runActive) return false;
    // An earlier run is over, but its thread may still be sending its last signals.
    if (threadHandle && !platform::threadWait(threadHandle, StopWaitMs)) return false;
    std::shared_ptr<CThreadBase> self = weak_from_this().lock();
    if (!self) return false;
    if (!slot_->claim()) return false; // a worker that Stop gave up on is still stuck

    startedEvent.reset();
    startFailedEvent.reset();
    killEvent.reset();
    doneEvent.reset();
    abandoned = false;
    platform::threadClose(threadHandle);
    threadHandle = nullptr;
    runActive = true;
    std::shared_ptr<CThreadBase>* keep = new (std::nothrow) std::shared_ptr<CThreadBase>(std::move(self));
    if (keep) threadHandle = platform::threadCreate(&CThreadBase::ThreadEntry, keep, &killEvent);
    if (!threadHandle) {
        delete keep;
        runActive = false;
        slot_->release();
        return false;
    }
    platform::threadSetTimeCritical(threadHandle);
    if (platform::Event::waitAny(startedEvent, startFailedEvent, platform::Infinite) != platform::WaitObject0) {
        runActive = false;
        return false;
    }
    started = true;
    return true;
}

void CThreadBase::Stop() {
    platform::Lock control(controlLock);
    if (!threadHandle) return;
    killEvent.set();
    if (doneEvent.wait(StopWaitMs) == platform::WaitObject0) return;

    // The thread is stuck, typically in an instrument call. It is never killed (a
    // thread killed inside a lock of the run-time library leaves it held for good):
    // from here on it leaves everything alone and ends when the call returns; the
    // object stays alive for it, and starts are refused until it has ended.
    bool runLeftOpen; // and no other Stop has ended it for the host already
    {
        platform::Lock lock(abandonLock);
        runLeftOpen = runActive && !abandoned;
        abandoned = true;
    }
    debugPrint(L"zvkInstrument CThreadBase::Stop: thread did not end within %u ms; left to end on its own",
               StopWaitMs);
    if (runLeftOpen) OnAbandoned();
}

} // namespace zvk
