#include "acquisition/thread_base.h"

namespace zvk {

CThreadBase::CThreadBase() = default;

CThreadBase::~CThreadBase() { platform::threadClose(threadHandle); }

void CThreadBase::ThreadEntry(void* self) { static_cast<CThreadBase*>(self)->ThreadProc(); }

bool CThreadBase::Start() {
    startedEvent.reset();
    startFailedEvent.reset();
    killEvent.reset();
    doneEvent.reset();
    platform::threadClose(threadHandle);
    threadHandle = platform::threadCreate(&CThreadBase::ThreadEntry, this);
    if (!threadHandle) return false;
    platform::threadSetTimeCritical(threadHandle);
    if (platform::Event::waitAny(startedEvent, startFailedEvent, platform::Infinite) != platform::WaitObject0)
        return false;
    started = true;
    return true;
}

void CThreadBase::Stop() {
    if (!threadHandle) return;
    killEvent.set();
    if (doneEvent.wait(5000) != platform::WaitObject0) platform::threadTerminate(threadHandle);
}

} // namespace zvk
