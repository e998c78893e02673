// What the board driver tells its board on every poll (the control request: version, command and
// current setpoint) and the operations that authorize, deauthorize, pause and resume charging.
#include <algorithm>

#include <fmt/format.h>

#include "log/logging.h"
#include "stl/secure_random.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/rfid/rfid_card_data.h"

namespace zarn {

namespace {

using hardware::evse::EVSEAuthorizedByE;
using hardware::evse::EVSEChargingModeE;

const stl::Version kProtocolV3Firmware(5, 0, 0);  // control V3/V4 from this firmware on
constexpr size_t kV4ReservedBytes = 8;
constexpr uint8_t kCommandNotEnabled = 1;
constexpr uint8_t kCommand1Phase = 2;
constexpr uint8_t kCommand3Phase = 3;
constexpr uint8_t kDefaultTypeOnePhase = 0x80;  // byte 11, bit 7
constexpr uint8_t kDefaultCurrentMask = 0x7F;   // byte 11, bits 0 to 6

}  // namespace

stl::String generateToken()
{
    // 128 bits of the secure random source as 32 lower-case hex digits.
    uint8_t bytes[16] = {};
    (void)stl::secure_random::fill(bytes, sizeof(bytes));
    std::string text;
    text.reserve(2 * sizeof(bytes));
    for (const uint8_t byte : bytes) {
        text += fmt::format("{:02x}", byte);
    }
    return stl::String(text.c_str());
}

// ===== control request ========================================================================

EVSEChargingModeE EVSE::EVSEDevice::effectiveChargingMode() const
{
    const EVSEChargingModeE mode = m_configInternal.chargingMode.get();
    if (mode == EVSEChargingModeE::Mode3F && CurrentLimitManager::instance().getPhaseCount() <= 2) {
        return EVSEChargingModeE::Mode1F;
    }
    return mode;
}

uint32_t EVSE::EVSEDevice::fixChargingCurrent(uint32_t current) const
{
    if (current < kMinChargingCurrentA) {
        return 0;
    }
    return std::min(current, m_maxCurrent.get());
}

void EVSE::EVSEDevice::dropAuthorization()
{
    m_status.authorized = false;
    m_status.authorizedBy = EVSEAuthorizedByE::NotCharging;
    m_card = nullptr;
    m_chargingStarted = false;
    m_status.activePower = 0.0F;
}

void EVSE::EVSEDevice::clearAuthorization(const char* reason)
{
    dropAuthorization();
    m_status.token = stl::String();
    LOG_INFO("[EVSE] EVSE {} deauthorized ({})", m_configInternal.evseId.get(), reason);
}

void EVSE::EVSEDevice::autoAuthorizeStep()
{
    const uint32_t vehicle = m_status.vehicleState.get();
    if ((vehicle != 2 && vehicle != 3) || m_status.authorized.get()) {
        return;
    }
    const IEVSEStationState& station = evseStationState();
    if (station.maintenance()) {
        // Nothing charges in maintenance; the registry ends the authorizations it holds.
        return;
    }
    const uint32_t id = m_configInternal.evseId.get();
    if (station.timersEnabled()) {
        m_status.timerId.markChanged();
        cp::InternalId window;
        if (station.timerOpen(window)) {
            m_status.timerId = window;
            m_status.token = generateToken();
            m_status.authorizedBy = EVSEAuthorizedByE::Timer;
            m_status.authorized = true;
            LOG_INFO("[EVSE] EVSE {} authorized by timer", id);
        }
    } else if (station.autoAuthorize()) {
        m_status.token = generateToken();
        m_status.authorizedBy = EVSEAuthorizedByE::Auto;
        m_status.authorized = true;
        LOG_INFO("[EVSE] EVSE {} authorized by auto", id);
    }
}

void EVSE::EVSEDevice::autoExpiryStep()
{
    const IEVSEStationState& station = evseStationState();
    const EVSEAuthorizedByE source = m_status.authorizedBy.get();
    if (source == EVSEAuthorizedByE::Timer) {
        cp::InternalId scratch;
        if (!station.timersEnabled() || !station.timerOpen(scratch)) {
            clearAuthorization("timer expired");
        }
    } else if (source == EVSEAuthorizedByE::Auto && !station.autoAuthorize()) {
        clearAuthorization("auto-authorize disabled");
    }
}

void EVSE::EVSEDevice::updateConsumerRegistration()
{
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    const bool registered = limiter.consumerRegistered(*this);
    if (m_status.authorized.get() && !registered) {
        limiter.registerConsumer(*this);
    } else if (!m_status.authorized.get() && registered) {
        limiter.unregisterConsumer(*this);
    }
}

dorvane::Frame EVSE::EVSEDevice::createMainControlPacket()
{
    const uint32_t id = m_configInternal.evseId.get();
    uint16_t packetId = dorvane::kControlV2Id;
    if (!firmwareBelow(kProtocolV3Firmware)) {
        if (m_protocolLock == 1) {
            packetId = dorvane::kControlV3RequestId;
        } else if (m_protocolLock == 2) {
            packetId = dorvane::kControlV4RequestId;
        } else {
            // Until the board has answered, ask in V3 and V4 by turns.
            packetId = m_protocolToggle ? dorvane::kControlV4RequestId : dorvane::kControlV3RequestId;
            m_protocolToggle = !m_protocolToggle;
        }
    }
    const bool v4 = packetId == dorvane::kControlV4RequestId;
    dorvane::Frame frame;
    dorvane::beginFrame(frame, packetId, v4 ? dorvane::kControlV4RequestLength : dorvane::kControlRequestLength, id);

    autoAuthorizeStep();
    autoExpiryStep();
    updateConsumerRegistration();

    // Setpoint: the granted power over the phases in use at the nominal voltage.
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    const float power = getAvailablePower();
    const EVSEChargingModeE effective = effectiveChargingMode();
    const float phases = effective == EVSEChargingModeE::Mode3F ? 3.0F : 1.0F;
    const float voltage = limiter.getNominalVoltage();
    const float amps = voltage > 0.0F ? power / (phases * voltage) : 0.0F;
    const uint32_t current = fixChargingCurrent(amps > 0.0F ? static_cast<uint32_t>(amps) : 0U);
    m_status.chargingCurrent = current;
    LOG_TRACE("[EVSE] Available power: {}W ({}A)", power, amps);
    LOG_TRACE("[EVSE] Charging current max: {}", m_maxCurrent.get());
    LOG_TRACE("[EVSE] Charging current max custom: {}", m_configInternal.chargingCurrentMaxCustom.get());
    if (logging::getLogger()->should_log(spdlog::level::trace)) {
        limiter.printInfo();
    }

    EVSEChargingModeE commandMode = effective;
    if (commandMode != EVSEChargingModeE::Mode1F && commandMode != EVSEChargingModeE::Mode3F) {
        commandMode =
            m_configInternal.chargingModeDefault.get() == EVSEChargingModeE::Mode3F && limiter.getPhaseCount() > 2
                ? EVSEChargingModeE::Mode3F
                : EVSEChargingModeE::Mode1F;
    }

    m_configInternal.chargingCurrentMaxCustom = fixChargingCurrent(m_configInternal.chargingCurrentMaxCustom.get());
    const uint32_t limit = std::min(m_configInternal.chargingCurrentMaxCustom.get(), current);
    m_currentSufficient = limit >= kMinChargingCurrentA;

    uint8_t command = kCommandNotEnabled;
    uint8_t allowed = 0;
    // A grant below the board's minimum (0 A: a paused group, a share too small for this point)
    // is "charging not enabled", as a pause is: the board draws nothing until a grant returns.
    if (!m_paused && m_status.authorized.get() && current > 0U) {
        if (m_status.authorizedBy.get() == EVSEAuthorizedByE::NotCharging) {
            LOG_WARN("[EVSE] EVSE {} authorized but authorizedBy=NotCharging, forcing to Auto", id);
            m_status.authorizedBy = EVSEAuthorizedByE::Auto;
        }
        command = commandMode == EVSEChargingModeE::Mode3F ? kCommand3Phase : kCommand1Phase;
        allowed = static_cast<uint8_t>(std::min<uint32_t>(limit, 0xFF));
    }
    frame.push_back(command);
    frame.push_back(allowed);
    frame.push_back(0);  // external relay: no change

    const EVSEChargingModeE defaultMode = m_configInternal.chargingModeDefault.get();
    uint8_t defaults = defaultMode == EVSEChargingModeE::Mode3F ? 0 : kDefaultTypeOnePhase;
    if (defaultMode == EVSEChargingModeE::Unknown || static_cast<uint32_t>(defaultMode) > 3) {
        LOG_WARN("[EVSE] Unknown default charging mode");
    }
    m_configInternal.chargingCurrentDefault = fixChargingCurrent(m_configInternal.chargingCurrentDefault.get());
    defaults |= static_cast<uint8_t>(m_configInternal.chargingCurrentDefault.get() & kDefaultCurrentMask);
    frame.push_back(defaults);
    if (v4) {
        frame.insert(frame.end(), kV4ReservedBytes, 0);
    }
    dorvane::finishFrame(frame);

    if (logging::getLogger()->should_log(spdlog::level::trace)) {
        const IEVSEStationState& station = evseStationState();
        cp::InternalId scratch;
        const bool timers = station.timersEnabled();
        LOG_TRACE(
            "[EVSE] Main control packet values:\n  charging current: {}\n  charging mode: {}\n  command mode: {}"
            "\n  configured charging mode: {}\n  current byte: {}\n  authorized: {}\n  token: {}"
            "\n  authorized by: {}\n  charging current max custom: {}\n  charging started: {}"
            "\n  auto authorize: {}\n  timers enabled: {}\n  timer open: {}",
            current, hardware::evse::toString(m_configInternal.chargingMode.get()),
            hardware::evse::toString(commandMode), hardware::evse::toString(m_configInternal.chargingMode.get()),
            allowed, m_status.authorized.get(), m_status.token.get(),
            hardware::evse::toString(m_status.authorizedBy.get()), m_configInternal.chargingCurrentMaxCustom.get(),
            m_chargingStarted, station.autoAuthorize(), timers, timers && station.timerOpen(scratch));
    }
    return frame;
}

// ===== authorization operations ===============================================================

stl::ErrorE EVSE::EVSEDevice::authorize(rfid::RFIDCardData* card)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    LOG_INFO("[EVSE] EVSE authorizing..");
    if (card == nullptr) {
        LOG_WARN("[EVSE] EVSE {} authorization without a card", m_configInternal.evseId.get());
        return stl::ErrorE::InvalidArgument;
    }
    if (!readyToChargeInternal()) {
        LOG_WARN("[EVSE] EVSE not ready to charge!");
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    m_status.cardId = card->internal_id.get();
    m_status.authorized = true;
    m_status.authorizedBy = EVSEAuthorizedByE::RFID;
    m_card = card;
    m_card->last_session_energy = 0UL;
    LOG_INFO("[EVSE] EVSE authorized.");
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::authorize(const stl::String& token, EVSEAuthorizedByE source)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return authorizeTokenLocked(token, source);
}

stl::ErrorE EVSE::EVSEDevice::holdAuthorization(const stl::String& token, EVSEAuthorizedByE source, bool sessionRunning)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_status.authorized.get() && m_status.authorizedBy.get() == source && m_status.token.get() == token) {
        return stl::ErrorE::Ok;
    }
    if (!sessionRunning) {
        return authorizeTokenLocked(token, source);
    }
    const uint32_t id = m_configInternal.evseId.get();
    if (source == EVSEAuthorizedByE::NotCharging) {
        LOG_WARN("[EVSE] EVSE {} not authorized by NotCharging!", id);
        return stl::ErrorE::InvalidArgument;
    }
    m_status.authorized = true;
    m_status.authorizedBy = source;
    m_status.token = token;
    if (!m_chargingStarted) {
        // The session started before this device existed: its energy counts on from the next
        // reading, and no second start is reported for it.
        m_chargingStarted = true;
        m_sessionCounting = false;
        if (m_lastEvent != kStateFault) {
            m_lastEvent = kStateCharging;
        }
    }
    // A poll that finds no vehicle ends the session, as a vehicle that leaves does.
    m_vehicleConnected = true;
    updateConsumerRegistration();
    LOG_INFO("[EVSE] EVSE {} authorized for its running session (by {})", id, hardware::evse::toString(source));
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::authorizeTokenLocked(const stl::String& token, EVSEAuthorizedByE source)
{
    const uint32_t id = m_configInternal.evseId.get();
    LOG_INFO("[EVSE] EVSE {} authorizing using token \"{}\"", id, token);
    if (token.empty()) {
        return stl::ErrorE::InvalidArgument;
    }
    if (!readyToChargeInternal()) {
        LOG_WARN("[EVSE] EVSE {} not ready to charge!", id);
        return stl::ErrorE::DeviceNotReadyForOperation;
    }
    if (source == EVSEAuthorizedByE::NotCharging) {
        LOG_WARN("[EVSE] EVSE {} not authorized by NotCharging!", id);
        return stl::ErrorE::InvalidArgument;
    }
    m_status.authorized = true;
    m_status.authorizedBy = source;
    m_status.token = token;
    LOG_INFO("[EVSE] EVSE {} authorized.", id);
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::deauthorize()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint32_t id = m_configInternal.evseId.get();
    if (m_status.authorizedBy.get() == EVSEAuthorizedByE::NotCharging) {
        LOG_WARN("Cannot deauthorize. EVSE {} not authorized!", id);
        return stl::ErrorE::OperationNotInProgress;
    }
    // The token stays: a session that goes on is still known by it.
    dropAuthorization();
    LOG_INFO("EVSE {} deauthorized using general deauthorization", id);
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::deauthorize(rfid::RFIDCardData* /*card*/)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint32_t id = m_configInternal.evseId.get();
    if (m_status.authorizedBy.get() == EVSEAuthorizedByE::NotCharging) {
        LOG_WARN("EVSE {} not authorized!", id);
        return stl::ErrorE::OperationNotInProgress;
    }
    dropAuthorization();
    LOG_INFO("EVSE {} deauthorized using RFID", id);
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::checkSessionToken(const stl::String& token) const
{
    if (token.empty()) {
        return stl::ErrorE::InvalidArgument;
    }
    if (token != m_status.token.get()) {
        return stl::ErrorE::ValueDoesNotMatch;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::deauthorize(const stl::String& token)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint32_t id = m_configInternal.evseId.get();
    const stl::ErrorE tokenCheck = checkSessionToken(token);
    if (tokenCheck != stl::ErrorE::Ok) {
        return tokenCheck;
    }
    if (m_status.authorizedBy.get() == EVSEAuthorizedByE::NotCharging) {
        LOG_WARN("Cannot deauthorize. EVSE {} not authorized!", id);
        return stl::ErrorE::OperationNotInProgress;
    }
    dropAuthorization();
    m_status.token = stl::String();
    LOG_INFO("EVSE {} deauthorized using token", id);
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::pause(const stl::String& token)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint32_t id = m_configInternal.evseId.get();
    const stl::ErrorE tokenCheck = checkSessionToken(token);
    if (tokenCheck != stl::ErrorE::Ok) {
        return tokenCheck;
    }
    if (!m_chargingStarted) {
        LOG_WARN("EVSE {} not charging, cannot pause", id);
        return stl::ErrorE::OperationNotInProgress;
    }
    if (m_paused) {
        LOG_WARN("EVSE {} already paused", id);
        return stl::ErrorE::InvalidState;
    }
    m_paused = true;
    LOG_INFO("EVSE {} charging paused", id);
    return stl::ErrorE::Ok;
}

stl::ErrorE EVSE::EVSEDevice::resume(const stl::String& token)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint32_t id = m_configInternal.evseId.get();
    const stl::ErrorE tokenCheck = checkSessionToken(token);
    if (tokenCheck != stl::ErrorE::Ok) {
        return tokenCheck;
    }
    if (!m_paused) {
        LOG_WARN("EVSE {} not paused, cannot resume", id);
        return stl::ErrorE::InvalidState;
    }
    m_paused = false;
    LOG_INFO("EVSE {} charging resumed", id);
    return stl::ErrorE::Ok;
}

}  // namespace zarn
