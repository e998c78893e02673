#include "drivers/board/rs485.h"

#include <algorithm>
#include <exception>

#include "log/logging.h"
#include "stl/thread.h"

namespace stl::driver::board {

namespace {

uint32_t code(stl::ErrorE error)
{
    return static_cast<uint32_t>(error);
}

// Whole milliseconds of a duration, rounded up, so that a wait never ends before it is due.
long ceilMs(const stl::time::TimeValue& value)
{
    constexpr long kNanosPerMs = 1000000L;
    return (value.count() + kNanosPerMs - 1) / kNanosPerMs;
}

}  // namespace

RS485::RS485() : UART(UARTKindE::RS485), stl::Runnable<RS485WorkerFn, RS485*, std::shared_ptr<RS485>>("RS485")
{
}

RS485::~RS485()
{
    stop();
}

bool RS485::start(const std::filesystem::path& path, const UARTConfig& config)
{
    try {
        if (running()) {
            LOG_ERROR("RS485 start: bus already started");
            return false;
        }
        if (!UART::open(path, kOpenMode, config)) {
            LOG_ERROR("Could not open serial port");
            return false;
        }
        m_available.store(true);
        if (!startWorker(&RS485::worker)) {
            m_available.store(false);
            close();
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        LOG_ERROR("RS485 start exception: {}", error.what());
    } catch (...) {
        LOG_ERROR("RS485 start unknown exception");
    }
    m_available.store(false);
    if (isOpen()) {
        close();
    }
    return false;
}

bool RS485::startWorker(RS485WorkerFn fn)
{
    // The worker keeps a shared bus alive until it ends, even when its owners let go of it.
    std::shared_ptr<RS485> hold = weak_from_this().lock();
    return stl::Runnable<RS485WorkerFn, RS485*, std::shared_ptr<RS485>>::start(std::move(fn), this, std::move(hold));
}

void RS485::stop()
{
    try {
        const bool hadWorker = running();
        m_wake.requestStop();
        stl::RunnableBase::stopWithTimeout(m_stopTimeoutMs.load());
        // A worker left running after the time-out ends by its own stop request.
        m_wake.clearStop();
        if (!hadWorker) {
            // No worker ran to detach the slaves (the port never opened, or the worker ended by
            // itself): their owners would otherwise wait for a detach that never comes.
            detachAllSlavesInternal();
        }
        {
            // Slaves bound without being attached may be in an exchange right now.
            ExchangeGuard exchange(*this);
            if (isOpen()) {
                close();
            }
        }
        m_available.store(false);
    } catch (...) {
        LOG_ERROR("RS485 stop exception");
    }
}

void RS485::attachSlave(RS485SlaveBase* slave)
{
    if (slave == nullptr) {
        LOG_ERROR("RS485: Cannot attach null slave");
        return;
    }
    if (&slave->m_bus != this) {
        // Its byte I/O would go to another bus than the one whose lock its steps hold.
        LOG_ERROR("RS485: Cannot attach a slave bound to another bus");
        return;
    }
    stl::LockGuard<stl::Mutex> guard(m_slavesLock);
    if (!m_slaves.insert(slave).second) {
        LOG_WARN("RS485: Slave already attached");
        return;
    }
    slave->m_pollCountdown.reset();
    slave->m_attached.store(true);
    slave->m_pendingDetach.store(false);
    LOG_INFO("RS485: Slave attached (total: {})", m_slaves.size());
    m_wake.notify();  // the worker may be sleeping without any slave due
}

void RS485::detachSlave(RS485SlaveBase* slave)
{
    if (slave == nullptr) {
        return;
    }
    stl::LockGuard<stl::Mutex> guard(m_slavesLock);
    if (m_slaves.count(slave) == 0) {
        return;
    }
    slave->m_pendingDetach.store(true);
    m_pendingDetach.insert(slave);
    LOG_DEBUG("RS485: Slave marked for detach");
    if (!running()) {
        // Without a worker nobody is inside a step of this slave: complete the detach here.
        m_slaves.erase(slave);
        completeDetachLocked(*slave);
        return;
    }
    m_wake.notify();
}

bool RS485::detachSlaveAndWait(RS485SlaveBase* slave, long timeoutMs)
{
    if (slave == nullptr) {
        return true;
    }
    detachSlave(slave);
    long waited = 0;
    while (slave->attached() && waited < timeoutMs) {
        stl::thread::sleepFor(kRS485DetachPollMs);
        waited += kRS485DetachPollMs;
    }
    return !slave->attached();
}

size_t RS485::slaveCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_slavesLock);
    return m_slaves.size();
}

void RS485::completeDetachLocked(RS485SlaveBase& slave)
{
    if (!slave.m_destroying.load()) {
        slave.deinitHardware();
        slave.onDetached();
    }
    m_pendingDetach.erase(&slave);
    // Last: once attached is false the owner may destroy the slave.
    slave.markDetached();
    LOG_INFO("RS485: Slave detached (remaining: {})", m_slaves.size());
}

void RS485::processPendingDetaches()
{
    stl::LockGuard<stl::Mutex> guard(m_slavesLock);
    if (m_pendingDetach.empty()) {
        return;
    }
    for (auto it = m_slaves.begin(); it != m_slaves.end();) {
        RS485SlaveBase* slave = *it;
        if (slave->m_pendingDetach.load()) {
            it = m_slaves.erase(it);
            completeDetachLocked(*slave);
        } else {
            ++it;
        }
    }
    m_pendingDetach.clear();
}

void RS485::detachAllSlavesInternal()
{
    stl::LockGuard<stl::Mutex> guard(m_slavesLock);
    while (!m_slaves.empty()) {
        RS485SlaveBase* slave = *m_slaves.begin();
        m_slaves.erase(m_slaves.begin());
        if (!slave->m_destroying.load()) {
            slave->deinitHardware();
            slave->onDetached();
        }
        slave->markDetached();
    }
    m_pendingDetach.clear();
}

void RS485::stepSlave(RS485SlaveBase& slave, bool dummy)
{
    if (!slave.m_preStepDone) {
        const stl::ErrorE result = slave.configureHardwarePreStep();
        if (result == stl::ErrorE::Ok) {
            slave.m_preStepDone = true;
        } else if (!dummy) {
            LOG_WARN("RS485: Slave pre-step config failed: {}", code(result));
        }
    } else if (slave.m_configured) {
        const stl::ErrorE result = slave.poll();
        if (result != stl::ErrorE::Ok && !dummy) {
            LOG_DEBUG("RS485: Slave poll returned: {}", code(result));
        }
    } else {
        LOG_DEBUG("RS485: Configuring slave...");
        const stl::ErrorE result = slave.configureHardware();
        if (result == stl::ErrorE::Ok) {
            slave.m_configured = true;
            if (dummy) {
                LOG_INFO("RS485 Dummy: Slave configured");
            } else {
                LOG_INFO("RS485: Slave configured");
            }
        } else if (!dummy) {
            LOG_WARN("RS485: Slave config failed: {}", code(result));
        }
    }
}

long RS485::nextDueMsLocked() const
{
    long next = WorkerWake::kForever;
    for (const RS485SlaveBase* slave : m_slaves) {
        if (slave->m_pendingDetach.load()) {
            continue;  // its detach wakes the worker
        }
        const long left = ceilMs(slave->m_pollCountdown.remaining());
        if (next == WorkerWake::kForever || left < next) {
            next = left;
        }
    }
    return next;
}

long RS485::schedulePass(bool dummy)
{
    m_due.clear();
    {
        stl::LockGuard<stl::Mutex> guard(m_slavesLock);
        for (RS485SlaveBase* slave : m_slaves) {
            if (slave->m_pendingDetach.load()) {
                continue;
            }
            slave->m_pollCountdown.check();
            if (slave->m_pollCountdown.expired()) {
                m_due.push_back(slave);
            }
        }
    }
    // Only this worker removes slaves from the set, so every due slave is still alive here.
    for (RS485SlaveBase* slave : m_due) {
        if (!slave->m_attached.load() || slave->m_pendingDetach.load()) {
            continue;
        }
        stl::LockGuard<stl::Mutex> exchange(m_comLock);
        stepSlave(*slave, dummy);
        slave->m_pollCountdown.reset();
    }
    stl::LockGuard<stl::Mutex> guard(m_slavesLock);
    return nextDueMsLocked();
}

void RS485::worker(const stl::RunnableBase::Params* params, RS485* bus, std::shared_ptr<RS485> hold)
{
    (void)hold;  // held until the worker returns
    LOG_INFO("RS485 worker started");
    while (bus->keepRunning(params)) {
        bus->processPendingDetaches();
        const long nextDueMs = bus->schedulePass(false);
        bus->m_wake.waitFor(nextDueMs);
    }
    bus->detachAllSlavesInternal();
    LOG_INFO("RS485 worker stopped");
}

RS485SlaveBase::RS485SlaveBase(RS485& bus, stl::time::Millis period)
    : m_bus(bus), m_busHold(bus.weak_from_this().lock()), m_pollCountdown(period)
{
}

void RS485SlaveBase::setPollPeriod(stl::time::Millis period)
{
    m_pollCountdown = stl::timer::Countdown(period);
}

RS485SlaveBase::~RS485SlaveBase()
{
    m_destroying.store(true);
    if (m_attached.load()) {
        m_bus.detachSlave(this);
        while (m_attached.load()) {
            stl::thread::sleepFor(kRS485DetachPollMs);
        }
    }
}

unsigned long RS485SlaveBase::read(unsigned char* buffer, unsigned long length)
{
    if (!m_bus.isOpen()) {
        return 0;
    }
    return m_bus.read(buffer, length);
}

unsigned long RS485SlaveBase::write(const unsigned char* data, unsigned long length)
{
    if (!m_bus.isOpen()) {
        return 0;
    }
    return m_bus.write(data, length);
}

unsigned long RS485SlaveBase::available() const
{
    if (!m_bus.isOpen()) {
        return 0;
    }
    return m_bus.UART::available();
}

bool RS485SlaveBase::waitForInput(long timeoutMs) const
{
    if (!m_bus.isOpen()) {
        return false;
    }
    return m_bus.waitForInput(timeoutMs);
}

bool RS485SlaveBase::waitForInput(const stl::timer::Countdown& deadline) const
{
    const long leftMs = std::max(1L, ceilMs(deadline.remaining()));
    if (!m_bus.isOpen()) {
        // Nothing can come: the wait is slept out rather than returned at once into a loop.
        stl::thread::sleepFor(leftMs);
        return false;
    }
    return m_bus.waitForInput(leftMs);
}

void RS485SlaveBase::setOnline(bool online)
{
    stl::LockGuard<stl::Mutex> guard(m_onlineLock);
    m_online = online;
}

bool RS485SlaveBase::online() const
{
    stl::LockGuard<stl::Mutex> guard(m_onlineLock);
    return m_online;
}

void RS485SlaveBase::markDetached()
{
    m_pendingDetach.store(false);
    m_attached.store(false);
}

}  // namespace stl::driver::board
