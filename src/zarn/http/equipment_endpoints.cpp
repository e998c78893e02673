#include "zarn/http/equipment_endpoints.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zarn/cp/cp_config.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_enums.h"

namespace zarn::http {

namespace {

using stl::driver::energymeter::Measurement;
using stl::driver::energymeter::UsageE;

bool isDorvane(const std::string& manufacturer)
{
    std::string lower = manufacturer;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "dorvane";
}

nlohmann::json chargePointEntry(const cp::CPListItem& item)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const std::string manufacturer = item.manufacturer.c_str();
    nlohmann::json entry = {{"internal_id", item.internal_id.value()},
                            {"current_flow", cp::common::currentFlowToString(item.current_flow).c_str()},
                            {"manufacturer", manufacturer}};
    cp::general::DeveloperConfig config;
    if (registry.developerGetConfig(item.internal_id, config) != stl::ErrorE::Ok) {
        return entry;  // removed meanwhile: listed without its optional keys
    }
    entry["connector_id"] = config.connector_id.get();
    if (isDorvane(manufacturer)) {
        const nlohmann::json vendor = registry.vendorConfigJsonGet(item.internal_id);
        const auto id = vendor.is_object() ? vendor.find("id") : vendor.end();
        if (id != vendor.end() && id->is_number()) {
            // A fraction is cut; a negative or oversized number wraps to 32 bits like any
            // conversion of an unsigned field of this API.
            entry["evse_id"] = toUInt32(*id);
        }
    }
    return entry;
}

nlohmann::json phases(const Measurement& m, float stl::driver::energymeter::LineMeasurement::*field)
{
    return nlohmann::json::array({m.phases[0].*field, m.phases[1].*field, m.phases[2].*field});
}

}  // namespace

void handleDeviceEquipmentListGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        reply = nlohmann::json::object();
        reply["device"] = {{"name", DeviceManager::instance().deviceGet().config.custom_name.get().c_str()}};

        nlohmann::json cps = nlohmann::json::array();
        for (const cp::CPListItem& item : cp::GeneralCPManager::instance().list().items) {
            cps.push_back(chargePointEntry(item));
        }
        reply["cp_list"] = std::move(cps);

        nlohmann::json meters = nlohmann::json::array();
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            meters.push_back({{"internal_id", meter.config.internal_id.get().value()},
                              {"name", meter.config.name.get().c_str()},
                              {"is_main", meter.config.usage.get() == UsageE::ENetMonitor}});
        }
        reply["energymeter_list"] = std::move(meters);

        nlohmann::json readers = nlohmann::json::array();
        for (const rfid::RFIDConfig& reader : rfid::RFIDManager::instance().config().readers_config) {
            readers.push_back({{"internal_id", reader.internal_id.get().value()}, {"name", ""}});
        }
        reply["rfid_reader_list"] = std::move(readers);
        LOG_DEBUG("Device equipment list GET");
    });
}

void handleDeviceMeasurementGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        reply = nlohmann::json::object();
        reply["evse"] = nlohmann::json::array();
        nlohmann::json meters = nlohmann::json::array();
        using Line = stl::driver::energymeter::LineMeasurement;
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            const Measurement& m = meter.status.measurement.get();
            meters.push_back({{"id", meter.config.internal_id.get().value()},
                              {"voltage", phases(m, &Line::voltage)},
                              {"current", phases(m, &Line::current)},
                              {"active_power", m.total_power},
                              {"total_active_power", m.total_energy},
                              {"power_factor", phases(m, &Line::power_factor)},
                              {"line_frequency", phases(m, &Line::frequency)}});
        }
        reply["energymeter"] = std::move(meters);
    });
}

void handleCurrentLimiterStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        CurrentLimitManager& limiter = CurrentLimitManager::instance();
        // Every value is read once: the powers below all follow from the same readings.
        const device::ChargingStrategyE strategy = limiter.getUserStrategy();
        const float mainCb = limiter.getMainCBIMax();
        const float chargerCb = limiter.getChrgCBIMax();
        const float userLimit = limiter.getUserILimit();
        const float externalLimit = limiter.getExternILimit();
        const float voltage = limiter.getNominalVoltage();
        const uint64_t phaseCount = limiter.getPhaseCount();
        const float available = limiter.getAvailableI();
        const float phasesF = static_cast<float>(phaseCount);
        const auto power = [&](float amperes) { return amperes * voltage * phasesF; };

        reply = nlohmann::json::object();
        reply["strategy"] = device::chargingStrategyToString(strategy).c_str();
        reply["main_cb_max"] = mainCb;
        reply["charging_cb_max"] = chargerCb;
        reply["user_limit"] = userLimit;
        reply["external_limit"] = externalLimit;
        reply["nominal_voltage"] = voltage;
        reply["available_power"] = power(std::min({mainCb, chargerCb, userLimit, externalLimit}));
        reply["allocatable_power"] = power(available);
        reply["main_cb_max_power"] = power(mainCb);
        reply["charging_cb_max_power"] = power(chargerCb);
        reply["user_limit_power"] = power(userLimit);
        reply["external_limit_power"] = power(externalLimit);
        reply["phase_count"] = static_cast<uint32_t>(phaseCount);
        reply["available_current"] = available;

        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        const std::vector<cp::InternalId> ids = registry.getIds();
        nlohmann::json consumers = nlohmann::json::array();
        float totalRequested = 0.0F;
        float totalAllocated = 0.0F;
        uint32_t active = 0;
        for (const cp::InternalId& id : ids) {
            float requested = 0.0F;
            float allocated = 0.0F;
            registry.consumerPowers(id, requested, allocated);
            totalRequested += requested;
            totalAllocated += allocated;
            if (allocated > 0.0F) {
                ++active;
            }
            cp::general::GeneralStatus status;
            const bool charging = registry.userGetStatus(id, status) == stl::ErrorE::Ok && status.charging.get();
            consumers.push_back({{"internal_id", id.value()},
                                 {"requested_power", requested},
                                 {"allocated_power", allocated},
                                 {"is_charging", charging}});
        }
        reply["total_requested_power"] = totalRequested;
        reply["total_allocated_power"] = totalAllocated;
        reply["active_consumers"] = active;
        reply["total_consumers"] = static_cast<uint32_t>(ids.size());
        reply["consumers"] = std::move(consumers);
    });
}

void registerEquipmentRoutes(Router& router)
{
    router.add(MethodE::Get, "/device/equipment/list", handleDeviceEquipmentListGet);
    router.add(MethodE::Get, "/device/current-limiter/status", handleCurrentLimiterStatusGet);
    router.add(MethodE::Get, "/device/measurement", handleDeviceMeasurementGet);
}

}  // namespace zarn::http
