// A worker thread with a start handshake, a kill request and a completion signal.
//
// The object must be owned by a std::shared_ptr: the thread holds a reference to it
// for as long as it runs, so that a thread still stuck in a long call after Stop has
// given up on it never finds its object destroyed.
#pragma once

#include <atomic>
#include <memory>

#include "platform/platform.h"

namespace zvk {

class Log;

// One worker thread at a time for the workers that share it (they share their
// buffers): taken when a thread is created, marked ending when its run is over,
// freed when the thread has ended.
class WorkerSlot {
public:
    // Takes the slot; waits for a worker that is only finishing, refuses a running one.
    bool claim();
    void markEnding() { state_ = Ending; }
    void release() { state_ = Free; }
    // A worker thread has not ended yet.
    bool alive() const { return state_ != Free; }
    // A worker's run is in progress (or stuck past Stop); a worker only finishing its
    // last signals after its end event does not count.
    bool running() const { return state_ == Running; }

private:
    enum State : int { Free, Running, Ending };
    std::atomic<int> state_{Free};
};

class CThreadBase : public std::enable_shared_from_this<CThreadBase> {
public:
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Starts a new thread running ThreadProc and waits until it accepts (true) or
    // refuses (false) the job. Refused at once, touching nothing, while a run of
    // this object is in progress or a worker given up by Stop is still alive.
    virtual bool Start();
    // Asks the thread to end and waits up to 5000 ms for it; then gives up on it.
    // Start and Stop may come from any host threads: they are taken one at a time,
    // so a stop during a start stops the run that start began.
    void Stop();
    bool IsStarted() const { return started_; }
    // A run of this object has not ended yet (also one that Stop gave up on).
    bool isRunning() const { return runActive_; }

protected:
    // The slot is shared with every worker that uses the same buffers; a thread
    // keeps it alive until it has let go of it, and the log it traces to as well.
    CThreadBase(std::shared_ptr<WorkerSlot> slot, std::shared_ptr<Log> log);
    ~CThreadBase(); // not virtual: only the owning shared_ptr destroys the object

    virtual void ThreadProc() = 0;
    static void ThreadEntry(void* self);

    // Called by Stop, on its thread, when it gave up on a run still in progress:
    // the body will not report the end of that run, so this does it.
    virtual void onAbandoned() {}

    // Stop has given up on the run: the body must leave shared state and the host
    // alone and end as soon as it can.
    bool abandoned() const { return abandoned_; }
    // Runs `action` (a write the host sees) unless Stop has given up on the run;
    // Stop cannot give up while it runs. Returns whether it ran.
    template <class Action>
    bool unlessAbandoned(Action action) {
        platform::Lock lock(abandonLock_);
        if (abandoned_) return false;
        action();
        return true;
    }
    // The body's run is over: a later Start, of this object or another, need not
    // refuse but waits for the thread's last signals instead. Called on the thread
    // before them.
    void runOver();

    platform::Thread* threadHandle_ = nullptr;
    platform::Event startedEvent_;
    platform::Event startFailedEvent_;
    platform::Event killEvent_;
    platform::Event doneEvent_;
    std::atomic<bool> started_{false};
    const std::shared_ptr<Log> log_;

private:
    const std::shared_ptr<WorkerSlot> slot_;
    // Held through Start and Stop: threadHandle_ and the events are theirs.
    platform::CriticalSection controlLock_;
    std::atomic<bool> runActive_{false};
    platform::CriticalSection abandonLock_;
    std::atomic<bool> abandoned_{false};
};

} // namespace zvk
