// The master of one RS-485 bus: a serial port plus one worker thread ("RS485") that serves the
// slave devices attached to the bus one at a time, each on its own period (pre-step, then
// configuration, then one poll per period), and the base class of every such slave device.
//
// Locks, in order:
//  - m_slavesLock guards the slave set and the pending-detach set. It is held during attach and
//    detach, while the worker collects the due slaves and while it completes detaches, including
//    the slaves' deinitHardware() and onDetached() calls made there: those two must not attach
//    or detach slaves of the same bus.
//  - m_comLock ("rs485_com") is held by the worker around every single step of a slave; the worker
//    never holds it together with m_slavesLock. A slave bound to the bus but driven from its own
//    thread (not attached) takes it around each of its exchanges (ExchangeGuard), so that no two
//    frames are ever interleaved on the half-duplex bus; it must not attach or detach slaves,
//    nor take a lock that an attached slave's step takes, while holding it. Attached slaves never
//    take it themselves: their steps already run under it.
//  - a slave's m_onlineLock is a leaf lock, and so is the worker's wake-up (m_wake).
// The caller of start(), stop() and the destructor serialises them (the channel manager does).
//
// Lifetime: a bus owned through a std::shared_ptr (the channel manager's) is also held by its
// worker for as long as the worker runs, and by every slave bound to it, so that a worker that
// outlives a timed-out stop, or a slave that outlives its channel, never reaches a freed bus.
// The owner therefore stops such a bus before letting it go: dropping the last owner reference
// of a running bus does not stop it.
//
// Idle cost: the worker sleeps until its next slave falls due; attach, detach and stop wake it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "drivers/board/uart.h"
#include "drivers/board/worker_wake.h"
#include "stl/error.h"
#include "stl/less.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/time.h"
#include "stl/timer.h"

namespace stl::driver::board {

class RS485;
class RS485SlaveBase;

// A bus worker: the thread's parameters, the bus, and the reference by which the worker holds a
// shared bus while it runs (empty for a bus that is not owned through a std::shared_ptr).
using RS485WorkerFn = void (*)(const stl::RunnableBase::Params*, RS485*, std::shared_ptr<RS485>);

inline constexpr long kRS485DetachPollMs = 10;  // a slave's destructor checks its detach this often

class RS485 : public UART,
              public stl::Runnable<RS485WorkerFn, RS485*, std::shared_ptr<RS485>>,
              public std::enable_shared_from_this<RS485> {
public:
    // Holds the bus's communication lock for one exchange of a slave that is not attached.
    class ExchangeGuard {
    public:
        explicit ExchangeGuard(RS485& bus) : m_guard(bus.m_comLock) {}

    private:
        stl::LockGuard<stl::Mutex> m_guard;
    };

    // A closed bus without a worker.
    RS485();
    // Stops the bus.
    ~RS485() override;

    // Opens the port (open mode 31) and starts the worker; false (logged) when the port does not
    // open or anything throws.
    bool start(const std::filesystem::path& path, const UARTConfig& config);
    // Stops the worker (every slave is detached), closes the port and clears available(). A
    // worker still inside a step after the stop time-out is left to finish that step on its own.
    void stop();
    // How long stop() waits for the worker (5000 ms unless set).
    void setStopTimeoutMs(long ms) { m_stopTimeoutMs.store(ms); }

    // Puts a slave into the schedule; its first step comes one period later.
    void attachSlave(RS485SlaveBase* slave);
    // Marks an attached slave for detach; the worker completes it (or, when no worker runs, this
    // call does). The caller then waits until the slave's attached() is false.
    void detachSlave(RS485SlaveBase* slave);
    // detachSlave, then waits up to `timeoutMs` for the detach; true once it is complete.
    bool detachSlaveAndWait(RS485SlaveBase* slave, long timeoutMs);

    // The port is open and the worker was started (true from a successful start until stop).
    // (available() is the port's count of received bytes.)
    bool isAvailable() const { return m_available.load(); }
    // Slaves in the schedule (attached, including those marked for detach).
    size_t slaveCount() const;
    // The communication lock "rs485_com"; prefer ExchangeGuard.
    stl::Mutex& comLock() { return m_comLock; }

    // The worker's detach steps (worker thread only).
    void processPendingDetaches();
    void detachAllSlavesInternal();

    static void worker(const stl::RunnableBase::Params* params, RS485* bus, std::shared_ptr<RS485> hold);

protected:
    // One pass of the schedule: collects the due slaves and performs one step of each. A dummy
    // bus logs less and ignores poll results. Returns the milliseconds until the next slave falls
    // due (WorkerWake::kForever without slaves).
    long schedulePass(bool dummy);
    // Starts the worker thread with `fn`; false when it cannot be started.
    bool startWorker(RS485WorkerFn fn);
    // The worker's loop goes on: no stop has been asked for.
    bool keepRunning(const stl::RunnableBase::Params* params) const
    {
        return !params->stopRequested.load() && !m_wake.stopRequested();
    }
    // The worker's sleep between two passes (see WorkerWake).
    WorkerWake& wake() { return m_wake; }

private:
    void stepSlave(RS485SlaveBase& slave, bool dummy);
    // Takes a slave out of the set and tells it (m_slavesLock held).
    void completeDetachLocked(RS485SlaveBase& slave);
    // Milliseconds until the first slave in the schedule falls due (m_slavesLock held).
    long nextDueMsLocked() const;

    mutable stl::Mutex m_slavesLock{"rs485_slaves"};
    stl::Mutex m_comLock{"rs485_com"};
    std::set<RS485SlaveBase*, stl::Less<RS485SlaveBase*>> m_slaves;
    std::set<RS485SlaveBase*, stl::Less<RS485SlaveBase*>> m_pendingDetach;
    stl::Atomic<bool> m_available{false};
    std::vector<RS485SlaveBase*> m_due;  // the worker's due list, kept to avoid allocating per pass
    WorkerWake m_wake;
    std::atomic<long> m_stopTimeoutMs{stl::RunnableBase::kStopTimeoutMs};
};

class RS485SlaveBase {
public:
    // Binds the slave to its bus for its whole life (a shared bus is held by the slave until it
    // goes); `period` is its poll period.
    RS485SlaveBase(RS485& bus, stl::time::Millis period);
    // A slave still attached is detached here, waiting for the worker; owners detach and wait
    // before destroying a slave (detachSlaveAndWait), since its derived part is gone by then.
    virtual ~RS485SlaveBase();

    RS485SlaveBase(const RS485SlaveBase&) = delete;
    RS485SlaveBase& operator=(const RS485SlaveBase&) = delete;

    // One periodic exchange with the device.
    virtual stl::ErrorE poll() = 0;
    // Configures the device; called every period until it returns Ok.
    virtual stl::ErrorE configureHardware() { return stl::ErrorE::Ok; }
    // Work needed before the configuration; called every period until it returns Ok.
    virtual stl::ErrorE configureHardwarePreStep() { return stl::ErrorE::Ok; }
    // Called by the worker when the slave leaves the bus.
    virtual void deinitHardware() {}
    // Called by the worker after the slave has left the bus.
    virtual void onDetached() {}

    // Byte I/O through the bus's port; 0 while the port is not open.
    unsigned long read(unsigned char* buffer, unsigned long length);
    unsigned long write(const unsigned char* data, unsigned long length);
    unsigned long available() const;
    // Waits up to `timeoutMs` for reply bytes on the bus's port; false at once while it is closed.
    bool waitForInput(long timeoutMs) const;
    // Waits for reply bytes until the countdown runs out (at least 1 ms, so that a caller that
    // checks the countdown afterwards always makes progress).
    bool waitForInput(const stl::timer::Countdown& deadline) const;

    // The period the worker waits after each step of this slave (worker only, or while the
    // worker does not step the slave).
    stl::time::TimeValue pollPeriod() const { return m_pollCountdown.period(); }
    // Changes the period from the next wait on; called by the slave from inside its own step
    // (the worker's thread), which restarts the countdown when the step ends.
    void setPollPeriod(stl::time::Millis period);

    void setOnline(bool online);
    bool online() const;
    bool attached() const { return m_attached.load(); }
    bool pendingDetach() const { return m_pendingDetach.load(); }
    // Written by the worker: read them only while the worker is not stepping the slave.
    bool preStepDone() const { return m_preStepDone; }
    bool configured() const { return m_configured; }
    RS485& bus() const { return m_bus; }

    // Clears attached and pending-detach (worker only).
    void markDetached();

private:
    friend class RS485;

    RS485& m_bus;
    std::shared_ptr<RS485> m_busHold;  // empty for a bus not owned through a std::shared_ptr
    stl::timer::Countdown m_pollCountdown;
    mutable stl::Mutex m_onlineLock{"rs485_slave_online"};
    stl::Atomic<bool> m_attached{false};
    stl::Atomic<bool> m_pendingDetach{false};
    bool m_online = false;
    bool m_preStepDone = false;  // worker only
    bool m_configured = false;   // worker only
    // Raised by the destructor: the derived part is gone, so the bus calls no virtual operation.
    stl::Atomic<bool> m_destroying{false};
};

}  // namespace stl::driver::board
