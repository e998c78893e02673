#include "zarn/ws/cp_status_message.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "drivers/rfid/elatec_hid_flasher.h"
#include "stl/error.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_enums.h"

namespace zarn::ws {

namespace {

using cp::common::CurrentFlowE;
using cp::common::VehicleStateE;

// Energies go out as whole watt-hours; a negative or undefined value reads as 0.
uint64_t wholeUnits(float value)
{
    if (!(value > 0.0F)) {
        return 0;
    }
    if (value >= static_cast<float>(std::numeric_limits<uint64_t>::max())) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(value);
}

uint64_t nonNegative(int64_t value)
{
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// Single-precision values are written as the double of the same value.
double wide(float value)
{
    return static_cast<double>(value);
}

// Seconds the vehicle of the last (or, without one, the running) session was connected.
uint64_t connectedTimeSec(const cp::general::GeneralStatus& status, int64_t nowUtcMs)
{
    const int64_t start =
        status.last_session_start.get() != 0 ? status.last_session_start.get() : status.session_start.get();
    if (start <= 0) {
        return 0;
    }
    const int64_t end = status.last_session_end.get();
    if (end > start) {
        return static_cast<uint64_t>((end - start) / 1000);
    }
    if (status.vehicle_state.get() == VehicleStateE::Connected && nowUtcMs > start) {
        return static_cast<uint64_t>((nowUtcMs - start) / 1000);
    }
    return 0;
}

// The occupancy fee for the minutes beyond the configured threshold, in single precision.
float occupancyFeeAmount(uint64_t connectedSec, const cp::general::DeveloperConfig& config)
{
    if (connectedSec == 0) {
        return 0.0F;
    }
    const float minutes = static_cast<float>(connectedSec) / 60.0F;
    const float thresholdMinutes = static_cast<float>(config.occupancy_fee_threshold.get()) / 60.0F;
    return minutes > thresholdMinutes ? (minutes - thresholdMinutes) * config.occupancy_fee.get() : 0.0F;
}

nlohmann::json seriesItems(const std::deque<cp::general::GeneralStatus::PowerSeriesPoint>& history, size_t from)
{
    nlohmann::json items = nlohmann::json::array();
    for (size_t i = from; i < history.size(); ++i) {
        items.push_back({{"timestamp", static_cast<int64_t>(history[i].time)}, {"charging_power", history[i].power}});
    }
    return items;
}

nlohmann::json statusJSON(const ChargePointSnapshot& cp, int64_t nowUtcMs)
{
    const cp::general::GeneralStatus& s = cp.status;
    uint64_t chargingTime = nonNegative(s.last_session_duration.get());
    if (chargingTime == 0 && s.charging.get() && s.session_duration.get() > 0) {
        chargingTime = nonNegative(s.session_duration.get());
    }
    const uint64_t connectedSec = connectedTimeSec(s, nowUtcMs);

    nlohmann::json status = {
        {"connection_state", cp::common::connectionStateToString(s.connection_state.get()).c_str()},
        {"vehicle_state", cp::common::vehicleStateToString(s.vehicle_state.get()).c_str()},
        {"charging_state", s.charging_state.get().c_str()},
        {"authorized", s.authorized.get()},
        {"auth_pending", s.auth_pending.get()},
        {"authorized_by", cp::common::authorizedByToString(s.authorized_by.get()).c_str()},
        {"charging", s.charging.get()},
        {"charging_power", wide(s.charging_power.get())},
        {"charging_current", wide(s.charging_current.get())},
        {"charging_voltage", wide(s.charging_voltage.get())},
        {"last_session_start", s.last_session_start.get()},
        {"last_session_end", s.last_session_end.get()},
        {"last_session_energy", wholeUnits(s.last_session_energy.get())},
        {"session_energy", wholeUnits(s.session_energy.get())},
        {"last_session_charging_time", chargingTime},
        {"last_session_connected_time", connectedSec},
        {"occupancy_fee_amount", wide(occupancyFeeAmount(connectedSec, cp.config))},
        {"overall_energy", wide(s.overall_energy.get())},
    };
    if (s.current_flow.get() == CurrentFlowE::AC) {
        status["last_charging_voltage_1f"] = wide(s.voltage_l1.get());
        status["last_charging_voltage_2f"] = wide(s.voltage_l2.get());
        status["last_charging_voltage_3f"] = wide(s.voltage_l3.get());
        status["last_charging_current_1f"] = wide(s.current_l1.get());
        status["last_charging_current_2f"] = wide(s.current_l2.get());
        status["last_charging_current_3f"] = wide(s.current_l3.get());
    } else {
        status["last_charging_voltage"] = wide(s.charging_voltage.get());
        status["last_charging_current"] = wide(s.charging_current.get());
        status["battery_soc"] = wide(s.battery_soc.get());
    }
    return status;
}

nlohmann::json configJSON(const cp::general::DeveloperConfig& c)
{
    return {
        {"price_per_kwh", wide(c.price_per_kwh.get())},
        {"fee", wide(c.fee.get())},
        {"occupancy_fee", wide(c.occupancy_fee.get())},
        {"occupancy_fee_threshold", c.occupancy_fee_threshold.get()},
        {"link", c.link.get().c_str()},
        {"charging_mode", c.charging_mode.get().c_str()},
        {"outlet_type", c.outlet_type.get().c_str()},
        {"outlet_standard", c.outlet_standard.get().c_str()},
        {"indicator_badge", c.indicator_badge.get().c_str()},
    };
}

// Connector ids order the payload; charge points without one (0) come last.
uint32_t connectorSortKey(uint32_t connectorId)
{
    return connectorId == 0 ? std::numeric_limits<uint32_t>::max() : connectorId;
}

// Whether an enabled energy meter is offline.
bool anyEnabledEnergymeterOffline()
{
    for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
        if (meter.config.enable.get() &&
            meter.status.connectionState.get() == stl::driver::energymeter::ConnectionStateE::Offline) {
            return true;
        }
    }
    return false;
}

}  // namespace

void ChargePointStatusMessage::addSeries(const ChargePointSnapshot& cp, nlohmann::json& status)
{
    const auto& history = cp.status.power_history;
    const uint64_t n = history.size();
    SeriesMark& mark = m_seriesSent[cp.id];

    bool full = m_sendFullSeries || n < mark.count || (mark.count == 0 && n > 0);
    size_t from = 0;
    if (!full && n > 0) {
        // Nothing fell off the front: the new samples follow the ones already sent. Otherwise the
        // newest sample sent is looked up by its time; when it is gone, so is the clients' copy.
        if (history[mark.count - 1].time == mark.lastTime) {
            from = mark.count;
        } else {
            full = true;
            for (size_t i = n; i-- > 0;) {
                if (history[i].time == mark.lastTime) {
                    from = i + 1;
                    full = false;
                    break;
                }
            }
        }
    }
    if (full) {
        status["charging_power_series"] = seriesItems(history, 0);
    } else if (from < n) {
        status["charging_power_series_delta"] = seriesItems(history, from);
    }
    mark.count = n;
    mark.lastTime = n > 0 ? history.back().time : 0;
}

nlohmann::json ChargePointStatusMessage::build(const std::vector<ChargePointSnapshot>& chargePoints,
                                               const StationSnapshot& station, int64_t nowUtcMs)
{
    std::vector<std::pair<uint32_t, nlohmann::json>> items;
    items.reserve(chargePoints.size());
    for (const ChargePointSnapshot& cp : chargePoints) {
        nlohmann::json status = statusJSON(cp, nowUtcMs);
        addSeries(cp, status);
        const uint32_t connectorId = cp.config.connector_id.get();
        items.emplace_back(
            connectorSortKey(connectorId),
            nlohmann::json{{"internal_id", cp.id.value()},
                           {"current_flow", cp::common::currentFlowToString(cp.status.current_flow.get()).c_str()},
                           {"connector_id", connectorId},
                           {"status", std::move(status)},
                           {"config", configJSON(cp.config)}});
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    nlohmann::json payload = nlohmann::json::array();
    for (auto& item : items) {
        payload.push_back(std::move(item.second));
    }
    nlohmann::json message = {
        {"event", "charge_point_event"},
        {"payload", std::move(payload)},
        {"energymeter_status", station.energymeterError ? "error" : "ok"},
        {"maintenance_mode", station.maintenance},
        {"auto_authorize", station.autoAuthorize},
        {"timer_active", station.timerActive},
    };
    if (!station.readerSwitch.is_null()) {
        message["elatec_flash"] = station.readerSwitch;
    }
    m_sendFullSeries = false;
    return message;
}

std::vector<ChargePointSnapshot> collectChargePoints()
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    std::vector<ChargePointSnapshot> out;
    for (const cp::InternalId& id : registry.getIds()) {
        ChargePointSnapshot snapshot;
        snapshot.id = id;
        if (registry.userGetStatus(id, snapshot.status) != stl::ErrorE::Ok ||
            registry.developerGetConfig(id, snapshot.config) != stl::ErrorE::Ok) {
            continue;  // removed meanwhile
        }
        out.push_back(std::move(snapshot));
    }
    return out;
}

StationSnapshot collectStationSnapshot()
{
    StationSnapshot station;
    DeviceManager& device = DeviceManager::instance();
    const device::StateE state = device.deviceGet().status.status.get();
    station.maintenance = state == device::StateE::Maintenance || state == device::StateE::Deactivated;
    station.autoAuthorize = device.autoAuthorize();
    if (AuthTimerManager::enabled()) {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        cp::InternalId window;
        station.timerActive = AuthTimerManager::_mayAuthorize(window);
    }
    station.energymeterError = anyEnabledEnergymeterOffline();
    const stl::driver::rfid::ElatecHidFlashStatus reader = stl::driver::rfid::ElatecHidFlasher::instance().status();
    if (reader.state != stl::driver::rfid::ElatecHidFlashStateE::Idle) {
        station.readerSwitch = reader.serializeSummary();
    }
    return station;
}

}  // namespace zarn::ws
