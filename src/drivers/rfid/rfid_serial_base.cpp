#include "drivers/rfid/rfid_serial_base.h"

#include <string>
#include <system_error>

#include "log/logging.h"

namespace stl::driver::rfid {

namespace {

// Whole milliseconds left of a countdown, rounded up, at least 1.
long leftMs(const stl::timer::Countdown& countdown)
{
    constexpr long kNanosPerMs = 1000000L;
    const long left = (countdown.remaining().count() + kNanosPerMs - 1) / kNanosPerMs;
    return left > 0 ? left : 1;
}

bool pathExists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

RFIDSerialBase::RFIDSerialBase(std::filesystem::path path, stl::time::Millis readPeriod)
    : Runnable(stl::String("RFIDSerialBase")),
      UART(stl::driver::board::UARTKindE::Plain),
      m_readPeriod(readPeriod),
      m_path(std::move(path))
{
}

RFIDSerialBase::~RFIDSerialBase()
{
    // The concrete driver stops the worker before its own part goes; this only covers a base
    // that never had one running.
    stopWorker();
    closePort();
}

std::filesystem::path RFIDSerialBase::devicePath() const
{
    stl::LockGuard<stl::Mutex> guard(m_portLock);
    return m_path;
}

bool RFIDSerialBase::openLocked(bool reconnect)
{
    stl::driver::board::UARTConfig config;
    config.baudRate = kBaudRate;
    config.parity = 0;
    config.stopBits = 0;
    config.charSize = 0;
    if (!m_scanAcm) {
        return UART::open(m_path, UART::kOpenMode, config);
    }
    for (uint32_t n = 0; n < kAcmScanCount; ++n) {
        std::string candidate(m_acmPrefix.c_str());
        candidate += std::to_string(n);
        if (reconnect && !pathExists(candidate)) {
            continue;
        }
        m_path = candidate;
        if (UART::open(m_path, UART::kOpenMode, config)) {
            return true;
        }
        LOG_DEBUG("Could not open serial port {}", m_path.string());
    }
    return false;
}

bool RFIDSerialBase::start()
{
    if (running()) {
        return false;
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_portLock);
        m_scanAcm = m_path.string().find("ttyACM") != std::string::npos;
        if (!openLocked(false)) {
            LOG_ERROR("RFID: could not open serial port, worker will retry via reconnect");
        }
    }
    // The worker keeps a shared reader alive until it ends, even when its owner lets go of it.
    return Runnable::start(&RFIDSerialBase::worker, this, weak_from_this().lock());
}

void RFIDSerialBase::stopWorker()
{
    if (running()) {
        m_wake.requestStop();
        Runnable::stopWithTimeout(m_stopTimeoutMs.load());
        // A worker left running after the time-out ends by its own stop request.
        m_wake.clearStop();
    }
}

void RFIDSerialBase::closePort()
{
    stl::LockGuard<stl::Mutex> guard(m_portLock);
    if (isOpen()) {
        close();
    }
}

void RFIDSerialBase::stop()
{
    stopWorker();
    closePort();
}

void RFIDSerialBase::worker(const stl::RunnableBase::Params* params, RFIDSerialBase* self,
                            std::shared_ptr<RFIDSerialBase> hold)
{
    (void)hold;  // held until the worker returns
    LOG_INFO("RFIDSerial worker started.");
    self->m_readPeriod.reset();
    while (!params->stopRequested.load() && !self->m_wake.stopRequested()) {
        self->runCycle(params);
    }
}

void RFIDSerialBase::runCycle(const stl::RunnableBase::Params* params)
{
    m_readPeriod.check();
    if (!m_readPeriod.expired()) {
        // Nothing to do before the next cycle is due; a stop ends the wait.
        m_wake.waitFor(leftMs(m_readPeriod));
        return;
    }
    const bool present = pathExists(devicePath());
    if (present && update() == stl::ErrorE::Ok) {
        if (!m_online.load()) {
            LOG_INFO("RFID reader ONLINE");
            onStatusChanged(RFIDConnectionStateE::Online);
        }
        m_failureCount.store(0);
        m_online.store(true);
        m_readPeriod.reset();
        return;
    }
    if (m_online.load()) {
        LOG_WARN("RFID reader OFFLINE ({})", present ? "update failed" : "serial path gone");
        onStatusChanged(RFIDConnectionStateE::Offline);
    }
    m_online.store(false);
    const uint32_t failures = m_failureCount.fetch_add(1) + 1;
    if (failures >= kReconnectFailures) {
        reconnect(params);
    }
    m_readPeriod.reset();
}

void RFIDSerialBase::reconnect(const stl::RunnableBase::Params* params)
{
    LOG_WARN("RFID: {} consecutive failures, attempting reconnect", m_failureCount.load());
    m_failureCount.store(0);
    // The reader needs a moment after it re-enumerates; a stop request cuts the wait short.
    m_wake.waitFor(kReconnectWaitMs);
    if (params->stopRequested.load() || m_wake.stopRequested()) {
        return;
    }
    LOG_WARN("RFID: attempting reconnect...");
    stl::LockGuard<stl::Mutex> guard(m_portLock);
    if (isOpen()) {
        close();
    }
    if (openLocked(true)) {
        LOG_INFO("RFID: reconnected on {}", m_path.string());
    } else {
        LOG_WARN("RFID: reconnect failed, will retry later");
    }
}

}  // namespace stl::driver::rfid
