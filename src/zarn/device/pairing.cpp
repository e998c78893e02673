// Pairing: a six-digit code valid for 120 s, checked when the cloud server sends it back. The
// codes (the current one and the candidates) never reach the log.
#include "log/logging.h"
#include "zarn/zarn_device.h"

namespace zarn {

void DeviceManager::pairingStart()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_pairingStatus = device::PairingStatusE::InProgress;
    m_lastPairingResponse = device::PairingResponseE::None;
    m_pairCodeGenerator.activate();
}

void DeviceManager::pairingStop()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_pairingStatus = device::PairingStatusE::NotInProgress;
    m_lastPairingResponse = device::PairingResponseE::None;
    m_pairCodeGenerator.deactivate();
}

stl::String DeviceManager::pairingCode() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_pairCodeGenerator.code();
}

stl::time::Sec DeviceManager::pairingRemaining() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return stl::time::Sec(m_pairCodeGenerator.remaining());
}

device::PairingStatusE DeviceManager::pairingStatus() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    // The end of the window is noticed here: the status stays in progress until someone asks.
    if (m_pairingStatus == device::PairingStatusE::InProgress && !m_pairCodeGenerator.active()) {
        m_pairingStatus = device::PairingStatusE::NotInProgress;
        if (m_lastPairingResponse != device::PairingResponseE::Success) {
            m_lastPairingResponse = device::PairingResponseE::Timeout;
        }
    }
    return m_pairingStatus;
}

device::PairingResponseE DeviceManager::lastPairingResponse() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_lastPairingResponse;
}

device::PairingResponseE DeviceManager::tryPair(const stl::String& code)
{
    LOG_DEBUG("[DeviceManager] Pairing attempt received");
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_pairCodeGenerator.active()) {
        LOG_WARN("[DeviceManager] Pairing not active");
        m_lastPairingResponse = device::PairingResponseE::NotInProgress;
        return m_lastPairingResponse;
    }
    if (code.length() != PairCodeGenerator::kCodeLength) {
        LOG_WARN("[DeviceManager] Invalid pair code length");
        m_lastPairingResponse = device::PairingResponseE::InvalidCode;
        return m_lastPairingResponse;
    }
    if (m_pairCodeGenerator.check(code.c_str())) {
        LOG_INFO("[DeviceManager] Pairing successful");
        m_pairingStatus = device::PairingStatusE::NotInProgress;
        m_lastPairingResponse = device::PairingResponseE::Success;
        return m_lastPairingResponse;
    }
    // The window stays open until its time runs out, so the code may be tried again.
    LOG_WARN("[DeviceManager] Pairing code does not match");
    m_lastPairingResponse = device::PairingResponseE::InvalidCode;
    return m_lastPairingResponse;
}

}  // namespace zarn
