// Named worker threads: an object that owns one thread running one worker function, which loops
// until the owner raises the stop request. The system thread carries the runnable's name (its
// first 15 characters).
//
// Locking: no lock is held by this module's operations. The flags and the stop request are
// atomics; the pointer to the current start's state is published atomically so that running()
// may be read from any thread. start(), stop() and the destructor belong to the owner and are
// not synchronised with each other: owners that start or stop from several threads guard these
// calls with their own lock.
#pragma once

#include "stl/string.h"
#include "stl/thread.h"

#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace stl {

class RunnableBase {
public:
    // The block handed to the worker function; the worker reads the stop request on every pass.
    struct Params {
        std::atomic<bool> stopRequested{false};
    };

    // Default limit of stop() and of the destructor.
    static constexpr long kStopTimeoutMs = 5000;

    explicit RunnableBase(String name);
    virtual ~RunnableBase();

    RunnableBase(const RunnableBase&) = delete;
    RunnableBase& operator=(const RunnableBase&) = delete;

    // True while the worker function of the current start runs.
    bool running() const;
    // Polls every 50 ms, for up to `ms` milliseconds, until the worker is not running; true when
    // it is not running.
    bool waitForStop(long ms);
    // stopWithTimeout(5000).
    void stop();
    // Raises the stop request and waits up to `ms` milliseconds; joins a worker that stopped, or
    // detaches one that did not. Either way the runnable may be started again afterwards.
    void stopWithTimeout(long ms);

    const String& name() const { return m_name; }

protected:
    // State of one start, shared between the runnable and the worker thread it started. A worker
    // detached after a timed-out stop keeps its own flags and stop request, so a later start gets
    // fresh ones and the old worker can never see a cleared stop request.
    struct RunState {
        explicit RunState(const String& threadName) : name(threadName) {}
        Params params;
        std::atomic<bool> entered{false};
        std::atomic<bool> started{false};
        std::atomic<bool> running{false};
        const String name;  // the worker logs under this copy, also after the runnable is gone
    };
    using RunStatePtr = std::shared_ptr<RunState>;

    // The non-template steps of Runnable::start and Runnable::privateWorker.
    // Checks the preconditions (asserts on misuse) and creates the state of a new start; null
    // when a worker detached earlier still runs, which refuses the start.
    RunStatePtr prepareStart(bool functionSet);
    // Holds the new thread, then waits (10 s at most) for the worker to report that it runs.
    void completeStart(Thread&& thread, const RunStatePtr& state);
    // Ends the process after a start that threw.
    [[noreturn]] void failStart(const RunStatePtr& state);

    static void workerBegin(RunState* state, bool functionSet);
    static void workerStdException(const RunState& state, const std::exception& error);
    static void workerUnknownException(const RunState& state);
    static void workerEnd(RunState& state);

private:
    RunStatePtr currentState() const;
    void publishState(RunStatePtr state);

    Thread m_thread;
    RunStatePtr m_state;     // the current start; read and written with the atomic shared_ptr functions
    RunStatePtr m_detached;  // the last worker detached after a timed-out stop (owner thread only)
    String m_name;
};

// A named worker thread over a worker function type and the types of the arguments that follow
// the parameter block, typically
//   class Service : public stl::Runnable<void (*)(const stl::RunnableBase::Params*, Service*), Service*>
// started with start(&Service::worker, this).
template <typename Fn, typename... Args>
class Runnable : public RunnableBase {
public:
    using RunnableBase::RunnableBase;

    // Starts the worker thread and returns once the worker runs. Starting a runnable that is
    // started or running, or without a function, ends the process by assertion; false (logged)
    // while a worker detached by an earlier timed-out stop still runs.
    bool start(Fn&& fn, Args&&... args)
    {
        RunStatePtr state = prepareStart(isSet(fn));
        if (!state) {
            return false;
        }
        try {
            completeStart(
                Thread(ThreadName(name().c_str()), &Runnable::privateWorker, state, std::move(fn), std::move(args)...),
                state);
        } catch (...) {
            failStart(state);
        }
        return true;
    }

private:
    static bool isSet(const Fn& fn)
    {
        if constexpr (std::is_pointer_v<Fn> || std::is_member_pointer_v<Fn>) {
            return fn != nullptr;
        } else if constexpr (std::is_constructible_v<bool, const Fn&>) {
            return static_cast<bool>(fn);
        } else {
            return true;
        }
    }

    static void privateWorker(RunStatePtr state, Fn fn, Args... args)
    {
        workerBegin(state.get(), isSet(fn));
        try {
            fn(static_cast<const Params*>(&state->params), args...);
        } catch (const std::exception& error) {
            workerStdException(*state, error);
        } catch (...) {
            workerUnknownException(*state);
        }
        workerEnd(*state);
    }
};

}  // namespace stl
