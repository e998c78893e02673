// The board driver's wire exchanges: sending and receiving frames, the control exchange and the
// decoding of its reply, the configuration exchange, the vendor strings and the start-up that
// reads them. Everything here runs under the device lock.
#include <algorithm>

#include "log/logging.h"
#include "stl/timer.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol_text.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn {

namespace {

using hardware::evse::EVSEChargingModeE;
using hardware::evse::EVSEErrorE;
using hardware::evse::EVSEFeatureE;
using hardware::evse::EVSEGridTypeE;
using hardware::evse::EVSESocketStateE;
using hardware::evse::EVSEVStrReqE;
using hardware::evse::EVSEWarningE;

uint32_t codeOf(stl::ErrorE error)
{
    return static_cast<uint32_t>(error);
}

constexpr uint32_t kDumpBytesPerLine = 20;
const stl::Version kProtocolV3Firmware(5, 0, 0);     // control V3/V4 from this firmware on
const stl::Version kPhasesFirmware(7, 7, 0);         // phases item
const stl::Version kCommunicationFirmware(7, 9, 5);  // U1/U3 communication items
const stl::Version kPhotovoltaicFirmware(7, 23, 3);  // photovoltaic mode item
const stl::Version kTestedFirmware(9, 15, 4);        // newest firmware this driver was tried with

// Board bit to list entry, lowest bit first.
constexpr EVSEWarningE kWarningBits[8] = {EVSEWarningE::RelayBCouldNotClose,
                                          EVSEWarningE::VoltageLowOrMissingPhase,
                                          EVSEWarningE::ChargingPausedByDLM,
                                          EVSEWarningE::TemperatureHighChargingSlowedDown,
                                          EVSEWarningE::ExternalCurrentMeasurementCommError,
                                          EVSEWarningE::InitializationUnderway,
                                          EVSEWarningE::SocketLockError,
                                          EVSEWarningE::ReceivingDataFromAnotherChannel};
constexpr EVSEWarningE kWarning2Bits[5] = {EVSEWarningE::VoltageLowOrMissingPhase,
                                           EVSEWarningE::ExternalCurrentMeasurementCommError,
                                           EVSEWarningE::InitializationUnderway, EVSEWarningE::ChargingPausedByDLM,
                                           EVSEWarningE::ReceivingDataFromAnotherChannel};
constexpr EVSEErrorE kErrorBits[8] = {EVSEErrorE::RelayStuckClosed,   EVSEErrorE::RelayCouldNotClose,
                                      EVSEErrorE::ErrorOnRCD,         EVSEErrorE::ErrorOnPENWires,
                                      EVSEErrorE::Overvoltage,        EVSEErrorE::Overcurrent,
                                      EVSEErrorE::TemperatureTooHigh, EVSEErrorE::UnsupportedChargingMode};

template <typename T, size_t N>
void appendBits(std::vector<T>& list, const T (&table)[N], uint8_t mask)
{
    for (size_t bit = 0; bit < N; ++bit) {
        if ((mask & (1U << bit)) != 0) {
            list.push_back(table[bit]);
        }
    }
}

void dumpFrame(const dorvane::Frame& frame)
{
    if (logging::getLogger()->should_log(spdlog::level::debug)) {
        logging::LogHelper::dump(frame.data(), frame.size(), kDumpBytesPerLine, false);
    }
}

EVSESocketStateE socketState(uint8_t value)
{
    return value >= 1 && value <= 5 ? static_cast<EVSESocketStateE>(value) : EVSESocketStateE::Unknown;
}

}  // namespace

// ===== frames =================================================================================

bool EVSE::EVSEDevice::push(const dorvane::Frame& frame)
{
    const uint32_t id = m_configInternal.evseId.get();
    LOG_TRACE("[EVSE] Push packet dump for EVSE {}: ", id);
    dumpFrame(frame);
    // Bytes still waiting belong to an earlier exchange (a reply that came after its time-out);
    // left there they would be read as the answer to this request.
    bus().flush();
    const unsigned long written = write(frame.data(), frame.size());
    if (written != frame.size()) {
        LOG_ERROR("[EVSE] EVSE {} data write error [{}] expected [{}]", id, written, frame.size());
        return false;
    }
    LOG_TRACE("[EVSE] EVSE {} push: {} bytes", id, frame.size());
    return true;
}

bool EVSE::EVSEDevice::pull(dorvane::Frame& buffer)
{
    const uint32_t id = m_configInternal.evseId.get();
    LOG_TRACE("[EVSE] EVSE {} pull..", id);
    buffer.clear();
    buffer.resize(dorvane::kMaxFrameLength);
    stl::timer::Countdown countdown{stl::time::Millis(kPullTimeoutMs)};
    countdown.reset();

    size_t received = 0;
    while (true) {
        const unsigned long waiting = available();
        if (waiting > 0) {
            const unsigned long ask = std::min<unsigned long>(waiting, dorvane::kLengthFieldEnd - received);
            received += read(buffer.data() + received, ask);
        }
        if (received >= dorvane::kLengthFieldEnd) {
            break;
        }
        countdown.check();
        if (countdown.expired()) {
            LOG_ERROR("[EVSE] EVSE {} header read timeout", id);
            return false;
        }
        // Sleeps until bytes come or the time-out runs out, instead of looking every few ms.
        waitForInput(countdown);
    }

    countdown.reset();
    const size_t length = pktU16(buffer, 2);
    if (length < dorvane::kMinFrameLength || length > dorvane::kMaxFrameLength) {
        LOG_ERROR("[EVSE] EVSE {} invalid packet size in header: {}", id, length);
        return false;
    }
    while (received < length) {
        const unsigned long waiting = available();
        if (waiting > 0) {
            const unsigned long ask = std::min<unsigned long>(waiting, length - received);
            const unsigned long got = read(buffer.data() + received, ask);
            if (got < ask) {
                LOG_ERROR("[EVSE] EVSE {} data read error [{}] expected [{}]", id, got, ask);
                return false;
            }
            received += got;
            if (received >= length) {
                break;
            }
        }
        waitForInput(countdown);
        countdown.check();
        if (countdown.expired()) {
            LOG_ERROR("[EVSE] EVSE {} body read timeout (got {} of {} bytes)", id, received, length);
            return false;
        }
    }

    buffer.resize(received);
    LOG_TRACE("[EVSE] EVSE {} pull response: ", id);
    dumpFrame(buffer);
    m_status.connectionState = 2U;
    setOnline(true);
    ++m_replies;
    return received > 0;
}

stl::ErrorE EVSE::EVSEDevice::checkPacketResponseHead(const dorvane::Frame& reply, uint16_t expectedId,
                                                      size_t expectedLength, bool checkEvseId) const
{
    return dorvane::checkPacketResponseHead(reply, expectedId, expectedLength, checkEvseId,
                                            m_configInternal.evseId.get());
}

dorvane::Frame EVSE::EVSEDevice::createVendorStringPacket(EVSEVStrReqE item) const
{
    return dorvane::createVendorStringPacket(m_configInternal.evseId.get(), item);
}

stl::ErrorE EVSE::EVSEDevice::processConfigurationPacketResponse(const dorvane::Frame& reply) const
{
    return dorvane::processConfigurationPacketResponse(reply, m_configInternal.evseId.get());
}

stl::ErrorE EVSE::EVSEDevice::processVendorStringCommon(const dorvane::Frame& reply) const
{
    return dorvane::processVendorStringCommon(reply, m_configInternal.evseId.get());
}

stl::ErrorE EVSE::EVSEDevice::processVendorStringString(const dorvane::Frame& reply, stl::String& text) const
{
    return dorvane::processVendorStringString(reply, m_configInternal.evseId.get(), text);
}

// ===== control exchange =======================================================================

stl::ErrorE EVSE::EVSEDevice::updateStatus()
{
    const uint32_t id = m_configInternal.evseId.get();
    m_frame = createMainControlPacket();
    if (m_frame.size() == dorvane::kControlRequestLength) {
        dorvane::traceControlRequest(m_frame);
    }
    if (!push(m_frame)) {
        LOG_ERROR("[EVSE] EVSE {} status push failed", id);
        return stl::ErrorE::BusError;
    }
    if (!pull(m_frame)) {
        LOG_ERROR("[EVSE] EVSE {} status pull failed", id);
        return stl::ErrorE::BusError;
    }
    dorvane::traceControlResponse(m_frame, id);
    const stl::ErrorE result = processMainControlPacketResponse(m_frame);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("[EVSE] EVSE {} status response processing failed: {}", id, codeOf(result));
    }
    return result;
}

stl::ErrorE EVSE::EVSEDevice::processMainControlPacketResponse(const dorvane::Frame& reply)
{
    const uint32_t id = m_configInternal.evseId.get();
    const bool v2 = firmwareBelow(kProtocolV3Firmware);
    dorvane::ControlVersionE version = dorvane::ControlVersionE::V2;
    const stl::ErrorE check = dorvane::checkControlReply(reply, v2, id, version);
    if (check != stl::ErrorE::Ok) {
        return check;
    }
    if (m_protocolLock == 0 && !v2) {
        const bool v4 = version == dorvane::ControlVersionE::V4;
        m_protocolLock = v4 ? 2 : 1;
        LOG_INFO("[EVSE] EVSE {} locked to Dorvane protocol {}", id, v4 ? "V4" : "V3");
    }
    const dorvane::ControlReply r = dorvane::decodeControlReply(reply, version);

    switch (r.vehicle) {
    case 0:
        m_status.vehicleState = 1U;
        m_currentSufficient = true;
        m_vehiclePaused = false;
        break;
    case 1:
        m_status.vehicleState = 2U;
        break;
    case 2:
        m_status.vehicleState = 3U;
        m_vehiclePaused = false;
        break;
    case 3:
        m_status.vehicleState = 4U;
        break;
    case 4:
        m_status.vehicleState = 5U;
        break;
    default:
        LOG_WARN("[EVSE] Unknown vehicle state byte: 0x{:02X}", r.vehicle);
        m_status.vehicleState = 5U;
        break;
    }
    if (r.charging <= 2) {
        m_status.chargingState = static_cast<uint32_t>(r.charging) + 1U;
    } else {
        LOG_WARN("[EVSE] Unknown charging state byte: 0x{:02X}", r.charging);
        m_status.chargingState = 1U;
    }

    std::vector<EVSEWarningE> warnings;
    appendBits(warnings, kWarningBits, r.warnings);
    std::vector<EVSEErrorE> errors;
    appendBits(errors, kErrorBits, r.errors);
    if (version == dorvane::ControlVersionE::V4) {
        appendBits(warnings, kWarning2Bits, r.warnings2);
    }
    m_status.warnings = std::move(warnings);
    m_status.errors = std::move(errors);

    for (size_t phase = 0; phase < 3; ++phase) {
        m_measurement.voltage[phase] = static_cast<float>(r.voltage[phase]) * 0.25F;
        m_measurement.current[phase] = static_cast<float>(r.current[phase]) * 0.1F;
    }
    m_measurement.overallEnergy = r.totalEnergyWh;
    if (version == dorvane::ControlVersionE::V2) {
        // The V2 reply carries no power factor: the power is taken as purely active.
        for (float& pf : m_measurement.powerFactor) {
            pf = 1.0F;
        }
    } else {
        m_status.socketState = socketState(r.socket);
        m_measurement.temperature = r.temperature;
        m_measurement.extTemperature = r.extTemperature;
        for (size_t phase = 0; phase < 3; ++phase) {
            m_measurement.powerFactor[phase] = static_cast<float>(r.powerFactor[phase]) * 0.01F;
            m_measurement.frequency[phase] = static_cast<float>(r.frequency[phase]) * 0.1F;
            m_measurement.extCurrent[phase] = static_cast<float>(r.extCurrent[phase]) * 0.1F;
        }
    }
    if (version == dorvane::ControlVersionE::V4) {
        m_measurement.sessionEnergy = r.sessionEnergy / 10;
        for (size_t phase = 0; phase < 3; ++phase) {
            m_measurement.extVoltage[phase] = static_cast<float>(r.extVoltage[phase]) * 0.25F;
        }
        LOG_DEBUG(
            "[EVSE {}] V4 packet parsed: vehicle={}, charging={}, V=[{:.1f},{:.1f},{:.1f}], "
            "I=[{:.1f},{:.1f},{:.1f}], T={}\u00b0C",
            id, m_status.vehicleState.get(), m_status.chargingState.get(), m_measurement.voltage[0],
            m_measurement.voltage[1], m_measurement.voltage[2], m_measurement.current[0], m_measurement.current[1],
            m_measurement.current[2], m_measurement.temperature);
    } else {
        LOG_TRACE("[EVSE] EVSE {} measured voltage: {{ {}x{}x{} }}", id, m_measurement.voltage[0],
                  m_measurement.voltage[1], m_measurement.voltage[2]);
        LOG_TRACE("[EVSE] EVSE {} measured current: {{ {}x{}x{} }}", id, m_measurement.current[0],
                  m_measurement.current[1], m_measurement.current[2]);
    }
    return stl::ErrorE::Ok;
}

// ===== configuration exchange =================================================================

dorvane::Frame EVSE::EVSEDevice::createConfigurationPacket()
{
    dorvane::Frame frame;
    dorvane::beginFrame(frame, dorvane::kConfigRequestId, dorvane::kConfigRequestLength, m_configInternal.evseId.get());

    uint8_t grid = 0;
    switch (m_configInternal.gridType.get()) {
    case EVSEGridTypeE::TNS:
        grid = 1;
        break;
    case EVSEGridTypeE::IT:
        grid = 2;
        break;
    case EVSEGridTypeE::USAIT:
        grid = 3;
        break;
    case EVSEGridTypeE::NoChange:
        grid = 0;
        break;
    default:
        LOG_WARN("[EVSE] Unknown grid type \u2014 using default");
        break;
    }

    m_configInternal.pulsesPerKwh = EnergymeterManager::instance().getPulsesPerKwh(m_configInternal.internalId.get());
    const uint32_t pulses = m_configInternal.pulsesPerKwh.get();
    LOG_DEBUG("[EVSE] pulsesPerKwh: {}", pulses);
    uint8_t source = 1;
    switch (pulses) {
    case 0:
        source = 1;
        break;
    case 10:
        source = 2;
        break;
    case 100:
        source = 3;
        break;
    case 200:
        source = 4;
        break;
    case 400:
        source = 5;
        break;
    case 500:
        source = 6;
        break;
    case 800:
        source = 7;
        break;
    case 1000:
        source = 8;
        break;
    case 1600:
        source = 9;
        break;
    case 2000:
        source = 10;
        break;
    default:
        LOG_WARN("[EVSE] Unknown energy meter source \u2014 defaulting to internal");
        break;
    }
    frame.push_back(static_cast<uint8_t>((grid << 4) | source));

    uint8_t type = 0;
    switch (static_cast<EVSEOutletTypeE>(m_configInternal.outletType.get())) {
    case EVSEOutletTypeE::Socket:
        type = 3;
        break;
    case EVSEOutletTypeE::Cable:
        type = 1;
        break;
    case EVSEOutletTypeE::SocketWithLock:
        type = 2;
        break;
    case EVSEOutletTypeE::CableT2:
        type = 1;
        break;
    default:
        break;
    }
    uint8_t phases = 0;
    if (m_configInternal.phaseSelection.get() == 2) {
        phases = 1;
    } else if (m_configInternal.phaseSelection.get() == 3) {
        phases = 2;
    }
    frame.push_back(static_cast<uint8_t>((type << 4) | phases));
    frame.push_back(0);
    frame.push_back(0);
    dorvane::finishFrame(frame);
    return frame;
}

stl::ErrorE EVSE::EVSEDevice::updateConfig()
{
    const uint32_t id = m_configInternal.evseId.get();
    m_frame = createConfigurationPacket();
    dorvane::traceConfigRequest(m_frame);
    if (!push(m_frame)) {
        LOG_ERROR("[EVSE] EVSE {} config push failed", id);
        return stl::ErrorE::BusError;
    }
    if (!pull(m_frame)) {
        LOG_ERROR("[EVSE] EVSE {} config pull failed", id);
        return stl::ErrorE::BusError;
    }
    dorvane::traceConfigResponse(m_frame);
    const stl::ErrorE result = processConfigurationPacketResponse(m_frame);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("[EVSE] EVSE {} config response processing failed: {}", id, codeOf(result));
    }
    return result;
}

stl::ErrorE EVSE::EVSEDevice::getString(EVSEVStrReqE item, stl::String& text)
{
    const uint32_t request = static_cast<uint32_t>(item);
    m_frame = createVendorStringPacket(item);
    if (!push(m_frame)) {
        LOG_ERROR("[EVSE] getString push failed for request {}", request);
        return stl::ErrorE::BusError;
    }
    if (!pull(m_frame)) {
        LOG_ERROR("[EVSE] getString pull failed for request {}", request);
        return stl::ErrorE::BusError;
    }
    return processVendorStringString(m_frame, text);
}

stl::ErrorE EVSE::EVSEDevice::readBoardSetup()
{
    stl::String text;
    stl::ErrorE result;
    // Reads one item into `text`; any failure ends the start-up (it is tried again next period).
    const auto readItem = [&](const char* what, EVSEVStrReqE item) {
        LOG_DEBUG("[EVSE] Reading EVSE {} .. ", what);
        result = getString(item, text);
        return result == stl::ErrorE::Ok;
    };

    if (!readItem("FW version", EVSEVStrReqE::FirmwareVersion)) {
        return result;
    }
    setFirmwareVersion(text);
    if (m_firmware > kTestedFirmware) {
        LOG_WARN("[EVSE] Untested EVSE FW version {}", m_firmware.toString());
    }
    if (!readItem("HW version", EVSEVStrReqE::HardwareVersion)) {
        return result;
    }
    m_hardwareVersion = text;
    if (!readItem("RCD", EVSEVStrReqE::RCD)) {
        return result;
    }
    if (!readItem("grid type", EVSEVStrReqE::GridType)) {
        return result;
    }
    m_boardGridType = stringToGridType(text);
    if (!readItem("current measurement type", EVSEVStrReqE::CurrentMeasurementType)) {
        return result;
    }
    std::vector<EVSEFeatureE> features;
    if (stringToCurrentMeasurementType(text) == 2) {
        m_basicCurrentMeasurement = true;
        features.push_back(EVSEFeatureE::CurrentMeasurement);
        features.push_back(EVSEFeatureE::EnergyMeasurement);
    }
    features.push_back(EVSEFeatureE::LineFrequencyMeasurement);
    features.push_back(EVSEFeatureE::SocketState);
    features.push_back(EVSEFeatureE::TemperatureMeasurement);
    features.push_back(EVSEFeatureE::VoltageMeasurement);
    m_features = std::move(features);
    if (!readItem("external regulation type", EVSEVStrReqE::ExternalRegulationType) ||
        !readItem("locking mechanism type", EVSEVStrReqE::LockingMechanismType) ||
        !readItem("plug type", EVSEVStrReqE::PlugType) || !readItem("default current", EVSEVStrReqE::DefaultCurrent) ||
        !readItem("max current", EVSEVStrReqE::MaxCurrent)) {
        return result;
    }
    uint32_t maxCurrent = 0;
    for (const uint32_t amps : {16U, 32U, 64U}) {
        const stl::String plain(fmt::format("{}", amps).c_str());
        if (text.ciCompare(stl::String("3x") + plain) == 0 || text.ciCompare(stl::String("1x") + plain) == 0 ||
            text.ciCompare(plain) == 0) {
            maxCurrent = amps;
        }
    }
    if (maxCurrent == 0) {
        LOG_ERROR("[EVSE] EVSE {} unknown max current '{}'", m_configInternal.evseId.get(), text);
        return stl::ErrorE::FormatError;
    }
    m_maxCurrent = maxCurrent;
    LOG_DEBUG("EVSE max current: {}", maxCurrent);

    if (!readItem("mode", EVSEVStrReqE::Mode)) {
        return result;
    }
    std::vector<EVSEChargingModeE> modes{EVSEChargingModeE::Off};
    if (!firmwareBelow(kPhasesFirmware)) {
        if (!readItem("phases", EVSEVStrReqE::Phases)) {
            return result;
        }
        const EVSEChargingModeE phases = stringToPhase(text);
        modes.push_back(phases);
        if (phases == EVSEChargingModeE::Mode3F) {
            modes.push_back(EVSEChargingModeE::Mode1F);
        }
    } else {
        modes.push_back(EVSEChargingModeE::Mode1F);
        modes.push_back(EVSEChargingModeE::Mode3F);
        LOG_DEBUG("[EVSE] Reading EVSE phases NOT SUPPORTED");
    }
    m_supportedModes = std::move(modes);

    if (!firmwareBelow(kCommunicationFirmware)) {
        if (!readItem("type of communication U1", EVSEVStrReqE::CommunicationU1) ||
            !readItem("type of communication U3", EVSEVStrReqE::CommunicationU3)) {
            return result;
        }
    } else {
        LOG_DEBUG(
            "[EVSE] Reading EVSE type of communication U1/U3 NOT SUPPORTED. Required version: {} current "
            "version: {}",
            kCommunicationFirmware.toString(), m_firmware.toString());
    }
    if (!firmwareBelow(kPhotovoltaicFirmware)) {
        if (!readItem("photovoltaic mode", EVSEVStrReqE::PhotovoltaicMode)) {
            return result;
        }
    } else {
        LOG_DEBUG("[EVSE] Reading EVSE photovoltaic mode NOT SUPPORTED ");
    }

    LOG_INFO("[EVSE] EVSE {} hardware configured (FW: {}, HW: {}, maxCurrent: {}A)", m_configInternal.evseId.get(),
             m_firmwareVersion, m_hardwareVersion, m_maxCurrent.get());
    return updateConfig();
}

// ===== texts of the board's answers ===========================================================

EVSEGridTypeE EVSE::EVSEDevice::stringToGridType(const stl::String& text)
{
    if (text == stl::String("TN-S")) {
        return EVSEGridTypeE::TNS;
    }
    if (text == stl::String("IT")) {
        return EVSEGridTypeE::IT;
    }
    if (text == stl::String("USA-IT")) {
        return EVSEGridTypeE::USAIT;
    }
    if (text == stl::String("no-change")) {
        return EVSEGridTypeE::NoChange;
    }
    LOG_WARN("[EVSE] Unknown grid type string: '{}' \u2014 using default", text);
    return EVSEGridTypeE::NoChange;
}

EVSEChargingModeE EVSE::EVSEDevice::stringToPhase(const stl::String& text)
{
    if (text == stl::String("1-phase")) {
        return EVSEChargingModeE::Mode1F;
    }
    if (text == stl::String("3-phase")) {
        return EVSEChargingModeE::Mode3F;
    }
    return EVSEChargingModeE::Unknown;
}

uint32_t EVSE::EVSEDevice::stringToCurrentMeasurementType(const stl::String& text)
{
    return text == stl::String("basic") ? 2U : 1U;
}

}  // namespace zarn
