// A worker thread with a start handshake, a kill request and a completion signal.
#pragma once

#include "platform/platform.h"

namespace zvk {

class CThreadBase {
public:
    CThreadBase();
    ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Starts a new thread running ThreadProc and waits until it accepts (true) or
    // refuses (false) the job.
    virtual bool Start();
    // Asks the thread to end and waits up to 5000 ms for it.
    void Stop();
    bool IsStarted() const { return started; }

protected:
    virtual void ThreadProc() = 0;
    static void ThreadEntry(void* self);

    platform::Thread* threadHandle = nullptr;
    platform::Event startedEvent;
    platform::Event startFailedEvent;
    platform::Event killEvent;
    platform::Event doneEvent;
    bool started = false;
};

} // namespace zvk
