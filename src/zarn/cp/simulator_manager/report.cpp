// What the simulator shows of its charge points: the status record handed to the registry, the
// JSON list served by the API and the coloured console lines. Everything here only reads the
// records; the list and the lines are produced with the simulator's mutex held.
#include <cstdio>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"

namespace zarn::cp::simulator {

namespace {

using common::CurrentFlowE;

// ANSI SGR sequences of the log lines.
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kBlue = "\x1b[34m";
constexpr const char* kMagenta = "\x1b[35m";
constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kWhite = "\x1b[37m";
constexpr const char* kGrey = "\x1b[90m";

// Length of the identifier shown in a log prefix.
constexpr size_t kPrefixIdChars = 8;
constexpr size_t kPrefixBufferBytes = 256;

bool isDc(const SimulatedCP& cp)
{
    return cp.currentFlow == CurrentFlowE::DC;
}

bool isOnePhase(const SimulatedCP& cp)
{
    return cp.chargingMode == "1f";
}

const char* chargingStateOf(const SimulatedCP& cp)
{
    if (!cp.chargingActive) {
        return general::kChargingStateNotCharging;
    }
    if (isDc(cp)) {
        return general::kChargingStateDc;
    }
    return isOnePhase(cp) ? general::kChargingState1f : general::kChargingState3f;
}

float largestOf(const float (&values)[3])
{
    float largest = 0.0F;
    for (const float value : values) {
        largest = value > largest ? value : largest;
    }
    return largest;
}

nlohmann::json textArray(const std::vector<stl::String>& texts)
{
    nlohmann::json array = nlohmann::json::array();
    for (const stl::String& text : texts) {
        array.push_back(text.c_str());
    }
    return array;
}

float kilo(float value)
{
    return value / 1000.0F;
}

}  // namespace

general::GeneralStatus SimulatorManager::buildGeneralStatus(const SimulatedCP& cp, int64_t nowMs) const
{
    general::GeneralStatus status;
    status.internal_id.set(cp.internalId);
    status.current_flow.set(cp.currentFlow);
    status.connection_state.set(common::ConnectionStateE::Online);
    status.vehicle_state.set(cp.vehicleConnected ? common::VehicleStateE::Connected
                                                 : common::VehicleStateE::NotConnected);
    status.charging.set(cp.chargingActive);
    status.authorized.set(cp.authorized);
    status.active_power.set(cp.powerW);
    status.charging_power.set(cp.powerW);
    status.voltage_l1.set(cp.voltage[0]);
    status.voltage_l2.set(cp.voltage[1]);
    status.voltage_l3.set(cp.voltage[2]);
    status.current_l1.set(cp.current[0]);
    status.current_l2.set(cp.current[1]);
    status.current_l3.set(cp.current[2]);
    status.charging_current.set(largestOf(cp.current));
    status.charging_voltage.set(largestOf(cp.voltage));
    status.session_energy.set(cp.sessionEnergyWh);
    status.last_session_energy.set(cp.sessionEnergyWh);
    status.session_duration.set(cp.chargingSeconds);
    status.last_session_duration.set(cp.chargingSeconds);
    status.session_start.set(cp.connectedAt);
    status.last_session_start.set(cp.connectedAt);
    if (cp.vehicleConnected) {
        status.last_session_end.set(nowMs);
    }
    status.overall_energy.set(cp.totalEnergyWh);
    if (isDc(cp)) {
        status.battery_soc.set(cp.soc);
    }
    status.errors = cp.errors;
    status.warnings = cp.warnings;
    status.charging_state.set(stl::String(chargingStateOf(cp)));
    for (const SimulatedCP::PowerPoint& point : cp.powerPoints) {
        status.power_history.push_back(
            general::GeneralStatus::PowerSeriesPoint{static_cast<uint64_t>(point.timeMs), point.powerW});
    }
    return status;
}

nlohmann::json SimulatorManager::getAllCPsJSON() const
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : simulatedCPs) {
        const SimulatedCP& cp = entry.second;
        const bool dc = isDc(cp);
        const char* flow = dc ? "dc" : "ac";

        nlohmann::json simulation = {
            {"vehicleConnected", cp.vehicleConnected}, {"authorized", cp.authorized},
            {"chargingActive", cp.chargingActive},     {"targetPowerW", cp.targetPowerW},
            {"errors", textArray(cp.errors)},          {"warnings", textArray(cp.warnings)},
            {"autoScenario", cp.autoScenario},         {"scenarioPhase", scenarioPhaseToString(cp.scenarioPhase)},
            {"scenarioIndex", cp.scenarioIndex},
        };
        if (dc) {
            simulation["dcTargetSoc"] = cp.dcTargetSoc;
        }

        nlohmann::json series = nlohmann::json::array();
        for (const SimulatedCP::PowerPoint& point : cp.powerPoints) {
            series.push_back({{"timestamp", point.timeMs}, {"charging_power", point.powerW}});
        }
        const int64_t sessionEnd =
            cp.vehicleConnected ? static_cast<int64_t>(stl::time::getUTCTimestamp().value()) : int64_t{0};
        nlohmann::json status = {
            {"charging_state", chargingStateOf(cp)},
            {"connection_state", "online"},
            {"vehicle_state", cp.vehicleConnected ? "connected" : "not_connected"},
            {"authorized", cp.authorized},
            {"charging", cp.chargingActive},
            {"charging_power", static_cast<uint32_t>(cp.powerW)},
            {"charging_current", cp.current[0]},
            {"charging_voltage", cp.voltage[0]},
            {"last_session_start", cp.connectedAt},
            {"last_session_end", sessionEnd},
            {"last_session_charging_time", cp.chargingSeconds},
            {"last_session_connected_time", cp.connectedSeconds},
            {"last_session_energy", cp.sessionEnergyWh},
            {"overall_energy", cp.totalEnergyWh},
            {"warnings", textArray(cp.warnings)},
            {"errors", textArray(cp.errors)},
            {"charging_power_series", std::move(series)},
        };
        if (dc) {
            status["last_charging_voltage"] = cp.voltage[0];
            status["last_charging_current"] = cp.current[0];
            status["battery_soc"] = cp.soc;
        } else {
            status["last_charging_voltage_1f"] = cp.voltage[0];
            status["last_charging_current_1f"] = cp.current[0];
            status["last_charging_voltage_2f"] = cp.voltage[1];
            status["last_charging_current_2f"] = cp.current[1];
            status["last_charging_voltage_3f"] = cp.voltage[2];
            status["last_charging_current_3f"] = cp.current[2];
        }

        // The simulator's own view of its configuration; the registry's layers may differ.
        nlohmann::json config = {
            {"manufacturer", "ZARN tech"},
            {"model", "Simulator"},
            {"current_flow", flow},
            {"name", cp.name.c_str()},
            {"outlet_type", cp.outletType.c_str()},
            {"outlet_standard", cp.outletStandard.c_str()},
            {"charging_mode", cp.chargingMode.c_str()},
            {"link", ""},
            {"priority", 0U},
            {"enable", true},
            {"charging_power_limit", dc ? 50000U : 22000U},
            {"price_per_kwh", cp.pricePerKwh},
            {"fee", cp.fee},
        };

        list.push_back({
            {"internal_id", entry.first.value()},
            {"current_flow", flow},
            {"name", cp.name.c_str()},
            {"simulation", std::move(simulation)},
            {"status", std::move(status)},
            {"config", std::move(config)},
        });
    }
    return list;
}

stl::String SimulatorManager::cpTypeLabel(const SimulatedCP& cp) const
{
    if (isDc(cp)) {
        return stl::String("DC   ");
    }
    return stl::String(isOnePhase(cp) ? "AC 1F" : "AC 3F");
}

stl::String SimulatorManager::cpPrefix(const SimulatedCP& cp) const
{
    stl::String id = cp.internalId.toString();
    if (id.length() > kPrefixIdChars) {
        id = id.substr(0, kPrefixIdChars);
    }
    const stl::String label = cpTypeLabel(cp);
    char buffer[kPrefixBufferBytes];
    std::snprintf(buffer, sizeof(buffer), "%s[SIM]%s %s%s%s%s %s%s%s %s(%s)%s", kGrey, kReset,
                  isDc(cp) ? kMagenta : kCyan, kBold, label.c_str(), kReset, kWhite, cp.name.c_str(), kReset, kGrey,
                  id.c_str(), kReset);
    return stl::String(buffer);
}

void SimulatorManager::log(const SimulatedCP& cp, const char* message) const
{
    LOG_INFO("{} -- {}", cpPrefix(cp), message);
}

void SimulatorManager::logChargingStarted(const SimulatedCP& cp) const
{
    const uint32_t mm = cp.scenarioDurationS / 60;
    const uint32_t ss = cp.scenarioDurationS % 60;
    const float kw = kilo(static_cast<float>(cp.scenarioTargetPowerW));
    if (isDc(cp)) {
        LOG_INFO("{} -- {}{}CHARGING{} {}{:.1f} kW{} | {}SOC {}%{} -> {}{}%{} | {}max {:02d}:{:02d}{}", cpPrefix(cp),
                 kGreen, kBold, kReset, kGreen, kw, kReset, kBlue, cp.scenarioSocStart, kReset, kBlue,
                 cp.scenarioSocEnd, kReset, kDim, mm, ss, kReset);
        return;
    }
    LOG_INFO("{} -- {}{}CHARGING{} {}{:.1f} kW{} {}({}){}  | {}max {:02d}:{:02d}{}", cpPrefix(cp), kGreen, kBold,
             kReset, kGreen, kw, kReset, kDim, isOnePhase(cp) ? "1-phase" : "3-phase", kReset, kDim, mm, ss, kReset);
}

void SimulatorManager::logChargingProgress(const SimulatedCP& cp) const
{
    const uint32_t mm = cp.chargingSeconds / 60;
    const uint32_t ss = cp.chargingSeconds % 60;
    const float kw = kilo(cp.powerW);
    const float kwh = kilo(cp.sessionEnergyWh);
    if (!isDc(cp)) {
        LOG_INFO("{}    {}{:.1f} kW{} | {}{:.2f} kWh{} | {}{:02d}:{:02d}{} | {}L1: {:.0f}V {:.1f}A{}", cpPrefix(cp),
                 kGreen, kw, kReset, kWhite, kwh, kReset, kWhite, mm, ss, kReset, kDim, cp.voltage[0], cp.current[0],
                 kReset);
        return;
    }
    const float taper = getDCTaperFactor(cp.soc);
    if (taper < 0.95F) {
        // Single precision on purpose: 0.9 shows as 90.
        const int taperPercent = static_cast<int>(taper * 100.0F);
        LOG_INFO("{}    {}{:.1f} kW{} | {}{:.2f} kWh{} | {}{:02d}:{:02d}{} | {}SOC {:.0f}%{} {}(taper {}%){}",
                 cpPrefix(cp), kGreen, kw, kReset, kWhite, kwh, kReset, kWhite, mm, ss, kReset, kBlue, cp.soc, kReset,
                 kYellow, taperPercent, kReset);
        return;
    }
    LOG_INFO("{}    {}{:.1f} kW{} | {}{:.2f} kWh{} | {}{:02d}:{:02d}{} | {}SOC {:.0f}%{}", cpPrefix(cp), kGreen, kw,
             kReset, kWhite, kwh, kReset, kWhite, mm, ss, kReset, kBlue, cp.soc, kReset);
}

void SimulatorManager::logChargingComplete(const SimulatedCP& cp) const
{
    const uint32_t mm = cp.chargingSeconds / 60;
    const uint32_t ss = cp.chargingSeconds % 60;
    const float kwh = kilo(cp.sessionEnergyWh);
    if (isDc(cp)) {
        LOG_INFO("{} -- {}{}COMPLETE{} {}{:.2f} kWh{} {}in{} {}{:02d}:{:02d}{} | {}SOC {:.0f}%{}", cpPrefix(cp), kGreen,
                 kBold, kReset, kWhite, kwh, kReset, kDim, kReset, kWhite, mm, ss, kReset, kBlue, cp.soc, kReset);
        return;
    }
    LOG_INFO("{} -- {}{}COMPLETE{} {}{:.2f} kWh{} {}in{} {}{:02d}:{:02d}{}", cpPrefix(cp), kGreen, kBold, kReset,
             kWhite, kwh, kReset, kDim, kReset, kWhite, mm, ss, kReset);
}

}  // namespace zarn::cp::simulator
