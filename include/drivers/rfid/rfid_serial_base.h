// The base of card readers on a serial device: it owns the port and one worker thread
// ("RFIDSerialBase") that runs the concrete driver's read cycle every period, tells the driver
// when the reader goes online or offline, and reopens the port after ten failed cycles, scanning
// the ttyACM devices when the configured path is one of them.
//
// Lock: m_portLock ("rfid_serial_port") is held while the port is opened, closed or reopened and
// by the concrete driver around every exchange on the port (its protocol takes it), so that a
// reconnect never closes the port under another thread's exchange. It is a leaf lock apart from
// the logger: no callback is made while it is held. start() and stop() belong to the owner.
//
// Lifetime: a reader owned through a std::shared_ptr is also held by its worker for as long as
// the worker runs, so that a worker still inside a read cycle (or a card callback) after a
// timed-out stop never reaches a reader its owner has let go.
//
// Idle cost: between two cycles the worker sleeps until the next one is due or it is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "drivers/board/uart.h"
#include "drivers/board/worker_wake.h"
#include "drivers/rfid/rfid_reader_base.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/time.h"
#include "stl/timer.h"

namespace stl::driver::rfid {

class RFIDSerialBase;
// The worker: the thread's parameters, the reader, and the reference by which the worker holds a
// shared reader while it runs (empty for a reader not owned through a std::shared_ptr).
using RFIDSerialWorkerFn = void (*)(const stl::RunnableBase::Params*, RFIDSerialBase*, std::shared_ptr<RFIDSerialBase>);

class RFIDSerialBase : public stl::Runnable<RFIDSerialWorkerFn, RFIDSerialBase*, std::shared_ptr<RFIDSerialBase>>,
                       public std::enable_shared_from_this<RFIDSerialBase>,
                       protected stl::driver::board::UART {
public:
    static constexpr uint32_t kAcmScanCount = 32;       // ttyACM0 .. ttyACM31
    static constexpr uint32_t kReconnectFailures = 10;  // failed cycles before the port is reopened
    static constexpr long kReconnectWaitMs = 3000;      // pause before a reopen
    static constexpr uint32_t kBaudRate = 9600;

    // The port stays closed; counters and flags are zero.
    RFIDSerialBase(std::filesystem::path path, stl::time::Millis readPeriod);
    ~RFIDSerialBase() override;

    // Opens the port (scanning the ttyACM devices when the path names one) and starts the worker,
    // also when no port opened (the worker's reconnect retries). False when the worker runs.
    bool start();
    // Stops the worker when it runs, then closes the port when it is open.
    void stop();
    // How long a stop waits for the worker (5000 ms unless set); a worker still running after it
    // is left to end its cycle on its own.
    void setStopTimeoutMs(long ms) { m_stopTimeoutMs.store(ms); }

    static void worker(const stl::RunnableBase::Params* params, RFIDSerialBase* self,
                       std::shared_ptr<RFIDSerialBase> hold);

    // A copy of the current device path (replaced by the device found when scanning).
    std::filesystem::path devicePath() const;
    uint32_t failureCount() const { return m_failureCount.load(); }
    bool online() const { return m_online.load(); }
    bool scansAcm() const { return m_scanAcm; }
    bool portOpen() const { return isOpen(); }

    // Where the ttyACM devices are looked for: "/dev/ttyACM" followed by the number.
    void setAcmPrefix(const stl::String& prefix) { m_acmPrefix = prefix; }

protected:
    // Called by the worker on a change between online and offline.
    virtual void onStatusChanged(RFIDConnectionStateE state) { (void)state; }
    // One read cycle of the concrete driver; Ok when the reader answered as it should.
    virtual stl::ErrorE update() = 0;

    // The port, for the driver's protocol; use it under portLock().
    stl::driver::board::UART& port() { return *this; }
    stl::Mutex& portLock() { return m_portLock; }
    void setOnline(bool online) { m_online.store(online); }
    // Stops the worker only (the port stays as it is).
    void stopWorker();
    // Closes the port under the port lock.
    void closePort();

private:
    // Opens the port by the rules of start (m_portLock held); true when it opened.
    bool openLocked(bool reconnect);
    void runCycle(const stl::RunnableBase::Params* params);
    void reconnect(const stl::RunnableBase::Params* params);

    stl::timer::Countdown m_readPeriod;
    std::filesystem::path m_path;
    std::atomic<uint32_t> m_failureCount{0};
    bool m_scanAcm = false;
    std::atomic<bool> m_online{false};
    stl::String m_acmPrefix{"/dev/ttyACM"};
    mutable stl::Mutex m_portLock{stl::String("rfid_serial_port")};
    stl::driver::board::WorkerWake m_wake;
    std::atomic<long> m_stopTimeoutMs{stl::RunnableBase::kStopTimeoutMs};
};

}  // namespace stl::driver::rfid
