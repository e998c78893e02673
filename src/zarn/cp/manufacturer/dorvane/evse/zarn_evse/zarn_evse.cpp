// The board driver's life cycle, its poll cycle (health, state machine, events, energy) and the
// handle that owns it. The wire exchanges are in io.cpp, the control request and the
// authorization operations in auth.cpp.
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"

#include <atomic>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/thread.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn {

namespace {

using hardware::evse::EVSEAuthorizedByE;
using stl::driver::energymeter::ConnectionStateE;

uint32_t codeOf(stl::ErrorE error)
{
    return static_cast<uint32_t>(error);
}

long upTimeMs()
{
    return stl::time::getUpTime().value();
}

int64_t utcNowMs()
{
    return static_cast<int64_t>(stl::time::getUTCTimestamp().value());
}

// The station before the device manager has installed its answers: not in maintenance, and
// nothing authorizes by itself (no automatic authorization, no time window).
class UnattendedStationState final : public IEVSEStationState {
public:
    bool maintenance() const override { return false; }
    bool autoAuthorize() const override { return false; }
    bool timersEnabled() const override { return false; }
    bool timerOpen(cp::InternalId& id) const override
    {
        id = cp::InternalId();
        return false;
    }
};

const UnattendedStationState g_unattendedStationState;
std::atomic<const IEVSEStationState*> g_stationState{nullptr};

}  // namespace

void setEVSEStationState(const IEVSEStationState* state)
{
    g_stationState.store(state);
}

const IEVSEStationState& evseStationState()
{
    const IEVSEStationState* state = g_stationState.load();
    return state != nullptr ? *state : g_unattendedStationState;
}

// ===== device life cycle ======================================================================

EVSE::EVSEDevice::EVSEDevice(stl::driver::board::RS485& bus, stl::time::Millis pollPeriod,
                             const EVSEInternalConfig& config)
    : RS485SlaveBase(bus, pollPeriod), m_configInternal(config), m_pollPeriod(pollPeriod)
{
    m_firmware = stl::Version(m_firmwareVersion);
    m_frame.reserve(dorvane::kMaxFrameLength);
    LOG_DEBUG("[EVSE] EVSEDevice created");
}

EVSE::EVSEDevice::~EVSEDevice()
{
    // The bus must not step a device whose derived part is going.
    if (attached()) {
        bus().detachSlave(this);
        while (attached()) {
            stl::thread::sleepFor(kDetachStepMs);
        }
    }
    // A board removed while authorized is still a consumer; the limiter keeps no dead pointer.
    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    if (limiter.consumerRegistered(*this)) {
        limiter.unregisterConsumer(*this);
    }
}

stl::ErrorE EVSE::EVSEDevice::configureHardwarePreStep()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return stl::ErrorE::Ok;
}

cp::InternalId EVSE::EVSEDevice::internalId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_configInternal.internalId.get();
}

uint32_t EVSE::EVSEDevice::evseId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_configInternal.evseId.get();
}

void EVSE::EVSEDevice::setFirmwareVersion(const stl::String& text)
{
    m_firmwareVersion = text;
    m_firmware = stl::Version(text);
}

// ===== poll cycle =============================================================================

stl::ErrorE EVSE::EVSEDevice::configureHardware()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint64_t repliesBefore = m_replies;
    const long start = upTimeMs();
    const stl::ErrorE result = readBoardSetup();
    adaptPollPeriod(repliesBefore, start);
    return result;
}

bool EVSE::EVSEDevice::silentPolling() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_silentPolling;
}

void EVSE::EVSEDevice::adaptPollPeriod(uint64_t repliesBefore, long stepStartMs)
{
    if (m_replies != repliesBefore) {
        m_silentSinceMs = -1;
        if (m_silentPolling) {
            m_silentPolling = false;
            setPollPeriod(m_pollPeriod);
            LOG_INFO("[EVSE] EVSE {} answers again, polled every {} ms", m_configInternal.evseId.get(),
                     m_pollPeriod.value());
        }
        return;
    }
    if (m_silentSinceMs < 0) {
        m_silentSinceMs = stepStartMs;
    }
    if (!m_silentPolling && upTimeMs() - m_silentSinceMs >= kHealthDebounceMs) {
        m_silentPolling = true;
        setPollPeriod(stl::time::Millis(kSilentPollPeriodMs));
        LOG_WARN("[EVSE] EVSE {} does not answer, polled every {} ms until it does", m_configInternal.evseId.get(),
                 kSilentPollPeriodMs);
    }
}

stl::ErrorE EVSE::EVSEDevice::poll()
{
    std::vector<cp::CPEventData> events;
    uint64_t overallEnergy = 0;
    cp::InternalId id;
    stl::ErrorE result = stl::ErrorE::Ok;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_events.clear();
        const bool vehiclePausedAtStart = m_vehiclePaused;
        const long exchangeStart = upTimeMs();

        const uint64_t repliesBefore = m_replies;
        result = exchange();
        adaptPollPeriod(repliesBefore, exchangeStart);
        uint32_t code = healthStep(result, m_lastEvent, exchangeStart);

        const uint32_t connection = m_status.connectionState.get();
        if (connection != m_lastConnectionState) {
            m_lastConnectionState = connection;
            cp::CPEventData event;
            event.event = cp::CPEventE::ConnectionStateChanged;
            event.internalId = m_configInternal.internalId.get();
            event.timestampMs = utcNowMs();
            event.connectionState =
                connection == 2 ? cp::common::ConnectionStateE::Online : cp::common::ConnectionStateE::Offline;
            m_events.push_back(event);
        }

        if (code != kStateFault) {
            code = deriveState(code);
        }
        if (code != m_lastEvent) {
            transition(code, vehiclePausedAtStart);
        }
        if (code == kStateCharging || code == kStatePausedByVehicle) {
            updateCurrentConsumed();
        }
        events.swap(m_events);
        overallEnergy = m_measurement.overallEnergy;
        id = m_configInternal.internalId.get();
    }
    // The registry may call back into this device (a pending authorization taken by the vehicle
    // that just connected), so it hears of the cycle only now.
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    if (overallEnergy > 0) {
        stl::LockGuard<stl::Mutex> guard(registry.cpMutex);
        if (cp::RegisteredCP* record = registry.findCPNoLock(id)) {
            record->status.overall_energy.set(static_cast<float>(overallEnergy));
        }
    }
    for (const cp::CPEventData& event : events) {
        registry.handleCPEvent(event);
    }
    return result;
}

stl::ErrorE EVSE::EVSEDevice::exchange()
{
    if (m_configPending) {
        const stl::ErrorE config = updateConfig();
        if (config != stl::ErrorE::Ok) {
            LOG_ERROR("EVSE config packet failed {}", codeOf(config));
            return config;
        }
        m_configPending = false;
    }
    const stl::ErrorE status = updateStatus();
    if (status != stl::ErrorE::Ok) {
        LOG_ERROR("EVSE main control packet failed {}", codeOf(status));
    }
    return status;
}

uint32_t EVSE::EVSEDevice::healthStep(stl::ErrorE result, uint32_t code, long exchangeStartMs)
{
    if (m_status.errors->empty() && result == stl::ErrorE::Ok) {
        if (m_errorActive) {
            m_errorActive = false;
            m_faultReported = false;
            m_errorText.clear();
            raise(cp::CPEventE::ErrorsCleared);
            code = kStateNone;
        }
        m_status.connectionState = 2U;
        return code;
    }
    if (!m_errorActive) {
        // The problem is dated from the start of the exchange that first failed: a board that
        // stops answering has been silent since that request, not since its time-out ran out.
        m_errorActive = true;
        m_problemSinceMs = exchangeStartMs;
        return code;
    }
    if (!m_faultReported && upTimeMs() - m_problemSinceMs >= kHealthDebounceMs) {
        m_faultReported = true;
        m_status.connectionState = 1U;
        if (result == stl::ErrorE::Ok) {
            m_errorText.clear();
        } else {
            m_errorText = stl::String(fmt::format("RS485 communication error (code {})", codeOf(result)).c_str());
        }
        code = kStateFault;
    }
    return code;
}

uint32_t EVSE::EVSEDevice::deriveState(uint32_t code)
{
    const uint32_t vehicle = m_status.vehicleState.get();
    const uint32_t charging = m_status.chargingState.get();
    LOG_TRACE("[EVSE {}] vehicleState={} chargingState={} vehicleConnected={} chargingStarted={} lastEvent={}",
              m_configInternal.evseId.get(), vehicle, charging, m_vehicleConnected, m_chargingStarted, m_lastEvent);
    const IEVSEStationState& station = evseStationState();
    switch (vehicle) {
    case 2:  // connected, not requesting
        if (!m_chargingStarted) {
            return station.autoAuthorize() ? kStateConnectedAuto : kStateConnected;
        }
        if (m_vehiclePaused) {
            return kStatePausedByVehicle;
        }
        if (m_currentSufficient) {
            m_vehiclePaused = true;
            return kStatePausedByVehicle;
        }
        return kStateInsufficientCurrent;
    case 3:  // wants to charge
        if (charging == 1) {
            return kStateWaiting;
        }
        if (charging == 2 || charging == 3) {
            if (!m_status.authorized.get()) {
                return station.autoAuthorize() ? kStateConnectedAuto : kStateConnected;
            }
            if (!m_chargingStarted) {
                m_chargingStarted = true;
                return kStateChargingStarted;
            }
            return kStateCharging;
        }
        LOG_WARN("[EVSE] Unknown charging state in vehicle-connected handler");
        return code;
    case 1: {  // not connected
        m_chargingStarted = false;
        m_status.activePower = 0.0F;
        if (station.timersEnabled()) {
            cp::InternalId scratch;
            return station.timerOpen(scratch) ? kStateIdleTimer : kStateIdle;
        }
        return station.autoAuthorize() ? kStateIdleAuto : kStateIdle;
    }
    default:  // needs to ventilate, error: unchanged
        return code;
    }
}

void EVSE::EVSEDevice::transition(uint32_t code, bool vehiclePausedAtStart)
{
    const uint32_t evseId = m_configInternal.evseId.get();
    LOG_INFO("[EVSE {}] Event transition: {} -> {}", evseId, m_lastEvent, code);
    bool disconnection = false;
    switch (code) {
    case kStatePausedByVehicle: {
        cp::ChargingSessionData session = sessionData();
        session.energyWh = static_cast<float>(m_measurement.overallEnergy);
        session.overallEnergyWh = static_cast<float>(m_measurement.overallEnergy);
        if (m_sessionCounting) {
            session.energyWh = static_cast<float>(m_sessionReadingWh);
        }
        raiseSession(cp::CPEventE::ChargingPaused, session);
        LOG_INFO("[EVSE] Charging paused on EVSE {}", evseId);
        break;
    }
    case kStateCharging:
        if (vehiclePausedAtStart) {
            raiseSession(cp::CPEventE::ChargingResumed, sessionData());
            LOG_INFO("[EVSE] Charging resumed on EVSE {}", evseId);
        }
        break;
    case kStateInsufficientCurrent: {
        cp::CPEventData warning;
        warning.event = cp::CPEventE::Warning;
        warning.internalId = m_configInternal.internalId.get();
        warning.warning = cp::ac::WarningE::ChargingCurrentBelowMinimum;
        m_events.push_back(warning);
        raise(cp::CPEventE::InsufficientCurrent);
        LOG_WARN("[EVSE {}] Charging current below 6 A minimum", evseId);
        break;
    }
    case kStateFault: {
        cp::CPEventData error;
        error.event = cp::CPEventE::Error;
        error.internalId = m_configInternal.internalId.get();
        uint32_t first = 0;
        for (hardware::evse::EVSEErrorE entry : m_status.errors.get()) {
            const uint32_t value = static_cast<uint32_t>(entry);
            if (value >= 2) {
                first = value <= 9 ? value : 0;
                break;
            }
        }
        error.error = static_cast<cp::ac::ErrorE>(first);
        if (!m_errorText.empty()) {
            error.text = m_errorText;
        }
        m_events.push_back(error);
        break;
    }
    case kStateChargingStarted:
        chargingStart();
        break;
    case kStateIdleAuto:
    case kStateIdle:
    case kStateIdleTimer:
        disconnection = true;
        break;
    default:
        break;
    }

    if (!m_vehicleConnected && (code == kStateConnectedAuto || code == kStateConnected || code == kStateWaiting)) {
        m_vehicleConnected = true;
        LOG_INFO("[EVSE] Vehicle connected to EVSE {}", evseId);
        raiseSession(cp::CPEventE::VehicleConnected, cp::ChargingSessionData());
    } else if (m_vehicleConnected && disconnection && m_lastEvent > 1) {
        sessionEnd();
    }
    m_lastEvent = code;
}

void EVSE::EVSEDevice::chargingStart()
{
    bool fromMeter = false;
    const double reading = energyReading(fromMeter);
    m_measurement.sessionEnergy = 0;
    m_sessionCounting = true;
    m_energyFromMeter = fromMeter;
    m_overallEnergyOnStart = reading;
    m_sessionReadingWh = reading;
    m_sessionStartReadingWh = reading;

    const stl::String cardUid = m_card != nullptr ? m_card->uid.get() : stl::String();
    LOG_INFO("[EVSE] Charging started on EVSE {} (token: {}, authorized_by: {}, RFID: {}, energy_start: {})",
             m_configInternal.evseId.get(), m_status.token.get(), hardware::evse::toString(m_status.authorizedBy.get()),
             m_card != nullptr ? cardUid : stl::String("N/A"), reading);

    // The registry opens the session's history row when it hears ChargingStarted.
    m_configInternal.lastSessionStart = utcNowMs();

    cp::ChargingSessionData session = sessionData();
    session.token = m_status.token.get();
    session.rfidUid = cardUid;
    session.authorizedBy = hardware::evse::toAuthorizedBy(m_status.authorizedBy.get());
    session.startTimeMs = m_configInternal.lastSessionStart.get();
    session.startEnergyWh = static_cast<float>(reading);
    session.energyWh = static_cast<float>(reading);
    session.overallEnergyWh = static_cast<float>(m_measurement.overallEnergy);
    raiseSession(cp::CPEventE::ChargingStarted, session);
}

void EVSE::EVSEDevice::sessionEnd()
{
    LOG_INFO("[EVSE] Vehicle disconnected, ending session on EVSE {}", m_configInternal.evseId.get());
    m_status.authorized = false;
    m_status.authorizedBy = EVSEAuthorizedByE::NotCharging;
    m_status.chargingCurrent = 0U;
    m_status.token = stl::String();
    m_configInternal.lastSessionEnd = utcNowMs();
    m_card = nullptr;

    cp::ChargingSessionData session = sessionData();
    session.stopTimeMs = m_configInternal.lastSessionEnd.get();
    session.durationMs = session.stopTimeMs - m_configInternal.lastSessionStart.get();
    session.energyWh =
        static_cast<float>(m_sessionCounting ? m_sessionReadingWh : static_cast<double>(m_measurement.overallEnergy));
    session.overallEnergyWh = static_cast<float>(m_measurement.overallEnergy);
    raiseSession(cp::CPEventE::ChargingStopped, session);
    m_sessionCounting = false;

    CurrentLimitManager& limiter = CurrentLimitManager::instance();
    if (limiter.consumerRegistered(*this)) {
        limiter.unregisterConsumer(*this);
    }
    m_vehicleConnected = false;
    raiseSession(cp::CPEventE::VehicleDisconnected, cp::ChargingSessionData());
}

cp::ChargingSessionData EVSE::EVSEDevice::sessionData() const
{
    cp::ChargingSessionData session;
    session.internalId = m_configInternal.internalId.get();
    session.currentFlow = cp::common::CurrentFlowE::AC;
    return session;
}

void EVSE::EVSEDevice::raise(cp::CPEventE code)
{
    cp::CPEventData event;
    event.event = code;
    event.internalId = m_configInternal.internalId.get();
    m_events.push_back(event);
}

void EVSE::EVSEDevice::raiseSession(cp::CPEventE code, const cp::ChargingSessionData& session)
{
    cp::CPEventData event;
    event.event = code;
    event.internalId = m_configInternal.internalId.get();
    event.timestampMs = utcNowMs();
    event.session = session;
    m_events.push_back(event);
}

// ===== energy =================================================================================

double EVSE::EVSEDevice::energyReading(bool& fromMeter)
{
    fromMeter = false;
    const stl::Optional<EnergymeterGet> meter =
        EnergymeterManager::instance().getForEvse(m_configInternal.internalId.get());
    if (meter && meter.value().status.connectionState.get() == ConnectionStateE::Online) {
        const stl::driver::energymeter::Measurement& reading = meter.value().status.measurement.get();
        for (size_t phase = 0; phase < 3; ++phase) {
            m_measurement.voltage[phase] = reading.phases[phase].voltage;
            m_measurement.current[phase] = reading.phases[phase].current;
        }
        fromMeter = true;
        LOG_TRACE("Using paired energymeter data for EVSE {}, powerConsumption: {}",
                  m_configInternal.internalId.get().value(), reading.total_energy);
        return static_cast<double>(reading.total_energy);
    }
    return static_cast<double>(m_measurement.overallEnergy);
}

void EVSE::EVSEDevice::advanceSessionEnergy(double reading, bool fromMeter)
{
    double rise = 0.0;
    if (fromMeter != m_energyFromMeter) {
        // Another counter: its reading has nothing to do with the previous one's.
        LOG_INFO("[EVSE] EVSE {} session energy source is now the {}; session energy continues from {} Wh",
                 m_configInternal.evseId.get(), fromMeter ? "paired energy meter" : "board counter",
                 m_sessionReadingWh - m_sessionStartReadingWh);
    } else if (reading >= m_overallEnergyOnStart) {
        rise = reading - m_overallEnergyOnStart;
    }
    // A counter that went back (board reset) simply counts on from its new value.
    m_energyFromMeter = fromMeter;
    m_overallEnergyOnStart = reading;
    m_sessionReadingWh += rise;
}

void EVSE::EVSEDevice::updateCurrentConsumed()
{
    bool fromMeter = false;
    const double reading = energyReading(fromMeter);
    LOG_TRACE("m_measurement.overallEnergy: {}\nm_overallEnergyOnStart: {}{}", m_measurement.overallEnergy,
              m_overallEnergyOnStart, fromMeter ? " (using external energymeter)" : "");
    if (!m_sessionCounting) {
        // Charging went on without a start seen by this device (it started before a restart of
        // the session counter): count from here.
        m_sessionCounting = true;
        m_energyFromMeter = fromMeter;
        m_overallEnergyOnStart = reading;
        m_sessionReadingWh = reading;
        m_sessionStartReadingWh = reading;
    }
    advanceSessionEnergy(reading, fromMeter);
    m_measurement.sessionEnergy = static_cast<uint64_t>(m_sessionReadingWh - m_sessionStartReadingWh);

    float power = 0.0F;
    for (size_t phase = 0; phase < 3; ++phase) {
        power += m_measurement.powerFactor[phase] * m_measurement.voltage[phase] * m_measurement.current[phase];
    }
    m_status.activePower = power < 0.0F ? 0.0F : power;

    cp::ChargingSessionData session = sessionData();
    session.energyWh = static_cast<float>(m_sessionReadingWh);
    session.overallEnergyWh = static_cast<float>(m_measurement.overallEnergy);
    session.activePowerW = m_status.activePower.get();
    for (size_t phase = 0; phase < 3; ++phase) {
        session.voltageV[phase] = m_measurement.voltage[phase];
        session.currentA[phase] = m_measurement.current[phase];
    }
    // The card's energy is booked once, by the registry at the session close.
    raiseSession(cp::CPEventE::ChargingUpdate, session);
}

// ===== snapshots and configuration ============================================================

bool EVSE::EVSEDevice::readyToCharge() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return readyToChargeInternal();
}

bool EVSE::EVSEDevice::readyToChargeInternal() const
{
    const uint32_t vehicle = m_status.vehicleState.get();
    return m_status.chargingState.get() == 1 && (vehicle == 2 || vehicle == 3) && !m_status.authorized.get();
}

stl::ErrorE EVSE::EVSEDevice::evseInternalSet(const EVSEInternalSet& set)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_configInternal = static_cast<const EVSEInternalConfig&>(set);
    setPriority(m_configInternal.priority.get());
    const float phases = effectiveChargingMode() == hardware::evse::EVSEChargingModeE::Mode3F ? 3.0F : 1.0F;
    setRequestedPower(static_cast<float>(m_configInternal.chargingCurrentMaxCustom.get()) *
                      CurrentLimitManager::instance().getNominalVoltage() * phases);
    m_configPending = true;
    return stl::ErrorE::Ok;
}

EVSEInternalGet EVSE::EVSEDevice::evseInternalGet() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    EVSEInternalGet get;
    get.supportedChargingModes = m_supportedModes;
    get.config = m_configInternal;
    return get;
}

EVSEGet EVSE::EVSEDevice::evseGet() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    EVSEGet get;
    get.minCurrent = m_minCurrent;
    get.maxCurrent = m_maxCurrent;
    get.boardGridType = m_boardGridType;
    get.features = m_features;
    get.basicCurrentMeasurement = m_basicCurrentMeasurement;
    get.status = m_status;
    get.measurement = m_measurement;
    return get;
}

// ===== handle =================================================================================

EVSE::EVSE() = default;

EVSE::~EVSE() = default;

EVSE::EVSE(EVSE&& other) noexcept : m_device(std::move(other.m_device)), m_config(other.m_config)
{
}

EVSE& EVSE::operator=(EVSE&& other) noexcept
{
    if (this != &other) {
        m_device = std::move(other.m_device);
        m_config = other.m_config;
    }
    return *this;
}

void EVSE::setBus(stl::driver::board::RS485& bus)
{
    if (m_device) {
        return;
    }
    m_device = stl::makeUnique<EVSEDevice>(bus, stl::time::Millis(kPollPeriodMs), m_config);
    bus.attachSlave(m_device.get());
}

void EVSE::detach()
{
    if (!m_device || !m_device->attached()) {
        return;
    }
    m_device->bus().detachSlave(m_device.get());
    for (int step = 0; step < kDetachSteps && m_device->attached(); ++step) {
        stl::thread::sleepFor(kDetachStepMs);
    }
    if (m_device->attached()) {
        LOG_WARN("EVSE detach timed out after {}ms \u2014 forcing", kDetachSteps * kDetachStepMs);
    }
}

EVSE::EVSEDevice& EVSE::requireDevice() const
{
    stl::_Assert(m_device.get() != nullptr, __FILE__, __LINE__, "EVSE handle without device");
    return *m_device;
}

bool EVSE::readyToCharge() const
{
    return requireDevice().readyToCharge();
}

stl::ErrorE EVSE::authorize(rfid::RFIDCardData* card)
{
    EVSEDevice& device = requireDevice();
    LOG_INFO("[EVSE] Manager authorizing EVSE");
    return device.authorize(card);
}

stl::ErrorE EVSE::authorize(const stl::String& token, EVSEAuthorizedByE source)
{
    EVSEDevice& device = requireDevice();
    LOG_INFO("[EVSE] Manager authorizing EVSE");
    return device.authorize(token, source);
}

stl::ErrorE EVSE::holdAuthorization(const stl::String& token, EVSEAuthorizedByE source, bool sessionRunning)
{
    return requireDevice().holdAuthorization(token, source, sessionRunning);
}

stl::ErrorE EVSE::deauthorize()
{
    return requireDevice().deauthorize();
}
stl::ErrorE EVSE::deauthorize(rfid::RFIDCardData* card)
{
    return requireDevice().deauthorize(card);
}
stl::ErrorE EVSE::deauthorize(const stl::String& token)
{
    return requireDevice().deauthorize(token);
}
stl::ErrorE EVSE::pause(const stl::String& token)
{
    return requireDevice().pause(token);
}
stl::ErrorE EVSE::resume(const stl::String& token)
{
    return requireDevice().resume(token);
}
EVSEGet EVSE::evseGet() const
{
    return requireDevice().evseGet();
}
EVSEInternalGet EVSE::evseInternalGet() const
{
    return requireDevice().evseInternalGet();
}

stl::ErrorE EVSE::evseInternalSet(const EVSEInternalSet& set)
{
    // The handle keeps the configuration too, so that a device created later starts from it.
    m_config = static_cast<const EVSEInternalConfig&>(set);
    return requireDevice().evseInternalSet(set);
}

}  // namespace zarn
