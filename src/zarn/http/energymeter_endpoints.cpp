#include "zarn/http/energymeter_endpoints.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/energymeter/energymeter_device_base.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/energymeter_change.h"
#include "zarn/json_number.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_led_zone.h"
#include "zarn_http_service.h"

namespace zarn::http {

namespace {

using nlohmann::json;
namespace em = stl::driver::energymeter;

// Where an entry comes from: the configuration set takes whole records, the add endpoint one
// meter with its aliases.
enum class EntryKindE { ConfigSet, Add };

// Every text a meter record stores from a request.
void limitMeterTexts(const json& entry)
{
    limitTexts(entry, {"manufacturer", "model", "communication", "connection_type", "ip", "ip_address", "pulse_mode",
                       "serial_port", "name", "usage"});
}

// The numbers of a meter entry, each an unsigned 32-bit field: a whole number it cannot hold (a
// negative one included) is refused naming the key; a fraction inside it is cut by the reader.
constexpr number::FieldRule kMeterNumbers[] = {
    {nullptr, "rs485_id", number::FieldE::Unsigned32, false},
    {nullptr, "rs485_channel_id", number::FieldE::Unsigned32, false},
    {nullptr, "evse_id", number::FieldE::Unsigned32, false},
    {nullptr, "pulses_per_kwh", number::FieldE::Unsigned32, false},
    {nullptr, "gpio_pin_for_pulses", number::FieldE::Unsigned32, false},
    {nullptr, "ip_port", number::FieldE::Unsigned32, false},
};
// The add endpoint's alias of the Modbus address.
constexpr number::FieldRule kMeterAddAliases[] = {
    {nullptr, "modbus_address", number::FieldE::Unsigned32, false},
};

// A JSON number or boolean as a meter's unsigned 32-bit setting: a fraction is cut toward zero (a
// negative one gives 0), a boolean gives 0 or 1; a whole number the field cannot hold was refused
// before (kMeterNumbers). Any other type throws the JSON library's type error.
uint32_t meterNumber(const json& value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? 1U : 0U;
    }
    if (value.is_number_unsigned()) {
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<uint32_t>(static_cast<uint64_t>(value.get<int64_t>()));
    }
    const double number = value.get<double>();  // throws for a string, null, array or object
    if (!(number > 0.0)) {
        return 0U;
    }
    return static_cast<uint32_t>(number::saturate<uint64_t>(number));
}

std::string text(const json& value)
{
    return value.get<std::string>();  // throws for any other type
}

const json* member(const json& entry, const char* key)
{
    const auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}

// The paired charge point of an entry: a JSON integer, or the decimal text that GET writes, so
// that a meter read back keeps its pairing. An add refuses a text that names no identifier.
void readPairing(const json& value, EntryKindE kind, EnergymeterSet& record)
{
    const stl::Optional<cp::InternalId> id = parseInternalId(value);
    if (id.hasValue()) {
        record.evse_id.set(*id);
        return;
    }
    if (value.is_string()) {
        const stl::Optional<cp::InternalId> written = cp::InternalId::fromString(stl::String(text(value).c_str()));
        if (written.hasValue()) {
            record.evse_id.set(*written);
        } else if (kind == EntryKindE::Add) {
            // A new meter would silently be left unpaired.
            refuseMistyped("evse_id");
        }
    }
}

// A new record with the defaults, with the keys of the entry applied in their fixed order. A key
// of the wrong JSON type throws the JSON library's type error (the request fails, nothing
// changes).
EnergymeterSet recordFromEntry(const json& entry, EntryKindE kind)
{
    const bool add = kind == EntryKindE::Add;
    EnergymeterSet record;
    if (!entry.is_object()) {
        return record;
    }
    limitMeterTexts(entry);
    if (const json* v = member(entry, "manufacturer")) {
        record.manufacturer.set(em::stringToEmManufacturer(text(*v).c_str()));
    }
    if (const json* v = member(entry, "model")) {
        record.model.set(em::stringToEmModel(text(*v).c_str()));
    }
    if (const json* v = member(entry, "communication")) {
        record.communication.set(em::stringToEmConnectionType(text(*v).c_str()));
    }
    if (const json* v = add ? member(entry, "connection_type") : nullptr) {
        record.communication.set(em::stringToEmConnectionType(text(*v).c_str()));
    }
    if (const json* v = member(entry, "ip")) {
        record.ip.set(stl::String(text(*v).c_str()));
    }
    if (const json* v = add ? member(entry, "ip_address") : nullptr) {
        record.ip.set(stl::String(text(*v).c_str()));
    }
    if (const json* v = member(entry, "rs485_id")) {
        record.rs485_id.set(meterNumber(*v));
    }
    if (const json* v = add ? member(entry, "modbus_address") : nullptr) {
        record.rs485_id.set(meterNumber(*v));
    }
    if (const json* v = member(entry, "rs485_channel_id")) {
        record.rs485_channel_id.set(meterNumber(*v));
    }
    if (const json* v = member(entry, "evse_id")) {
        readPairing(*v, kind, record);
    }
    if (const json* v = member(entry, "pulses_per_kwh")) {
        record.pulses_per_kwh.set(meterNumber(*v));
    }
    if (const json* v = member(entry, "gpio_pin_for_pulses")) {
        record.gpio_pin_for_pulses.set(meterNumber(*v));
    }
    if (const json* v = member(entry, "pulse_mode"); v != nullptr && v->is_string()) {
        record.pulse_mode.set(em::stringToEmPulseMode(text(*v).c_str()));
    }
    if (const json* v = member(entry, "ip_port")) {
        record.ip_port.set(meterNumber(*v));
    }
    if (const json* v = member(entry, "serial_port")) {
        record.serial_port.set(stl::String(text(*v).c_str()));
    }
    if (const json* v = member(entry, "led_zone_index")) {
        record.led_zone_index.set(parseLedZoneIndex(*v));
    }
    if (const json* v = member(entry, "enable")) {
        record.enable.set(v->get<bool>());
    }
    if (const json* v = add ? nullptr : member(entry, "user_added")) {
        record.user_added.set(v->get<bool>());
    }
    if (const json* v = member(entry, "name"); v != nullptr && (!add || v->is_string())) {
        record.name.set(stl::String(text(*v).c_str()));
    }
    if (const json* v = add ? member(entry, "usage") : nullptr; v != nullptr && v->is_string()) {
        record.usage.set(em::stringToEmUsage(text(*v).c_str()));
    }
    return record;
}

json meterJson(const EnergymeterGet& meter)
{
    const EnergymeterConfig& c = meter.config;
    return {
        {"internal_id", c.internal_id->value()},
        {"name", c.name->c_str()},
        {"manufacturer", em::emManufacturerToString(c.manufacturer.get()).c_str()},
        {"model", em::emModelToString(c.model.get()).c_str()},
        {"usage", em::emUsageToString(c.usage.get()).c_str()},
        {"communication", em::emConnectionTypeToString(c.communication.get()).c_str()},
        {"ip", c.ip->c_str()},
        {"ip_port", c.ip_port.get()},
        {"serial_port", c.serial_port->c_str()},
        {"rs485_id", c.rs485_id.get()},
        {"rs485_channel_id", c.rs485_channel_id.get()},
        {"evse_id", c.evse_id->toString().c_str()},
        {"pulses_per_kwh", c.pulses_per_kwh.get()},
        {"gpio_pin_for_pulses", c.gpio_pin_for_pulses.get()},
        {"pulse_mode", em::emPulseModeToString(c.pulse_mode.get()).c_str()},
        {"led_zone_index", encodeLedZoneIndex(c.led_zone_index.get())},
        {"enable", c.enable.get()},
        {"user_added", c.user_added.get()},
        {"connection_state", meter.online() ? "online" : "offline"},
    };
}

std::vector<EnergymeterSet> currentRecords()
{
    std::vector<EnergymeterSet> list;
    for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
        list.push_back(meter.config);
    }
    return list;
}

// Stores a new main meter in the device configuration, with a new device sync version.
stl::ErrorE storeMainMeter(const cp::InternalId& id)
{
    DeviceManager& devices = ZARNHTTPService::instance().deviceManager();
    DeviceSet request;
    request.config = devices.deviceGet().config;
    request.config.main_energymeter_internal_id.set(id);
    return devices.deviceSet(request, true);
}

// After a change of the list: a main meter that is no longer configured is cleared, so that the
// device configuration never names a meter the station does not have.
void clearLostMainMeter()
{
    const cp::InternalId mainId =
        ZARNHTTPService::instance().deviceManager().deviceGet().config.main_energymeter_internal_id.get();
    if (mainId.value() == 0) {
        return;
    }
    for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
        if (meter.config.internal_id.get() == mainId) {
            return;
        }
    }
    const stl::ErrorE result = storeMainMeter(cp::InternalId());
    if (result != stl::ErrorE::Ok) {
        LOG_WARN("Main energymeter {} removed but failed to clear it: {}", mainId.value(), stlErrorToString(result));
    }
}

void replySuccessTrue(json& reply)
{
    replyObject(reply)["success"] = true;
}

// The catalogue, row by row: maker, model, connection texts, description, default address (0:
// the model does not sit on the RS-485 bus).
struct CatalogueRow {
    const char* manufacturer;
    const char* model;
    std::vector<const char*> connections;
    const char* description;
    unsigned int modbusAddress;
};

json catalogue()
{
    static const std::vector<CatalogueRow> kRows = {
        {"Eastron", "SDM320C", {"rs485"}, "1-phase energymeter", 1},
        {"Eastron", "SDM630", {"rs485"}, "3-phase energymeter", 1},
        {"Carlo Gavazzi", "EM340", {"rs485"}, "3-phase energymeter", 1},
        {"Shelly", "3EM", {"ip"}, "3-phase energymeter", 0},
        {"Shelly", "3EM_63_G3", {"ip"}, "3-phase energymeter", 0},
        {"Noark", "EX9EMS", {"rs485", "pulse"}, "3-phase energymeter (Modbus RTU or S0 pulse output)", 100},
        {"ZARN tech", "ZARN meter", {"ip"}, "3-phase energymeter", 0},
        {"ZARN tech", "ZARN meter 2", {"ip"}, "3-phase energymeter", 0},
        {"ZARN tech", "Simulator", {"simulator"}, "Home energy simulator (3-phase)", 0},
    };
    json makers = json::array();
    for (const CatalogueRow& row : kRows) {
        if (makers.empty() || makers.back().at("manufacturer") != row.manufacturer) {
            makers.push_back({{"manufacturer", row.manufacturer}, {"models", json::array()}});
        }
        json model = {{"model", row.model}, {"connection_types", row.connections}, {"description", row.description}};
        if (row.modbusAddress != 0) {
            model["default_modbus_address"] = row.modbusAddress;
        }
        makers.back().at("models").push_back(std::move(model));
    }
    return makers;
}

}  // namespace

void EnergymeterEndpoints::handleEnergymeterSupportList(const httplib::Request& request, httplib::Response& response)
{
    serveUnguarded(request, response, [&](json& reply) { reply = catalogue(); });
}

void EnergymeterEndpoints::handleEnergymeterConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](json& reply) {
        json meters = json::array();
        for (const EnergymeterGet& meter : EnergymeterManager::instance().get()) {
            meters.push_back(meterJson(meter));
        }
        reply = {{"energymeter", std::move(meters)}};
    });
}

void EnergymeterEndpoints::handleEnergymeterConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](json& reply) {
            const json body = parseBody(request);
            refuseOutOfRange(number::firstOutsideFieldOfEach(body, "energymeter", kMeterNumbers));
            const auto entries = body.find("energymeter");
            if (entries == body.end() || !entries->is_array()) {
                // An empty list would remove every meter: a body without the list is refused.
                LOG_WARN("HTTP service error [{}] Missing energymeter array", __LINE__);
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
            stl::LockGuard<stl::Mutex> change(energymeterChangeMutex());
            const std::vector<EnergymeterSet> current = currentRecords();
            std::vector<EnergymeterSet> list;
            std::vector<cp::InternalId> kept;
            for (const json& entry : *entries) {
                EnergymeterSet record = recordFromEntry(entry, EntryKindE::ConfigSet);
                const json* idValue = entry.is_object() ? member(entry, "internal_id") : nullptr;
                const stl::Optional<cp::InternalId> id =
                    idValue != nullptr ? parseInternalId(*idValue) : stl::Optional<cp::InternalId>();
                for (const EnergymeterSet& meter : current) {
                    if (!id.hasValue() || id->value() == 0 || meter.internal_id.get() != *id) {
                        continue;
                    }
                    bool taken = false;
                    for (const cp::InternalId& other : kept) {
                        taken = taken || other == *id;
                    }
                    if (taken) {
                        break;  // a second entry naming the same meter is a new meter
                    }
                    kept.push_back(*id);
                    record.internal_id.set(*id);
                    record.usage.set(meter.usage.get());
                    record.pause_charging_on_connection_loss.set(meter.pause_charging_on_connection_loss.get());
                    record.modbus_id.set(meter.modbus_id.get());
                    break;
                }
                list.push_back(std::move(record));
            }
            const stl::ErrorE result = EnergymeterManager::instance().set(list);
            if (result != stl::ErrorE::Ok) {
                replyStatusFailure(response, reply, __LINE__, result, 500);
                return;
            }
            clearLostMainMeter();
            replySuccessTrue(reply);
        },
        400);
}

void EnergymeterEndpoints::handleEnergymeterAdd(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](json& reply) {
            const json body = parseBody(request);
            refuseOutOfRange(number::firstOutsideField(body, kMeterNumbers));
            refuseOutOfRange(number::firstOutsideField(body, kMeterAddAliases));
            EnergymeterSet record = recordFromEntry(body, EntryKindE::Add);
            record.user_added.set(true);
            stl::LockGuard<stl::Mutex> change(energymeterChangeMutex());
            const std::vector<EnergymeterSet> previous = currentRecords();
            std::vector<EnergymeterSet> list = previous;
            const cp::InternalId id = cp::InternalId::generate();
            record.internal_id.set(id);
            list.push_back(record);
            const stl::ErrorE result = EnergymeterManager::instance().set(list);
            if (result != stl::ErrorE::Ok) {
                // All or nothing: the meter that could not be saved goes again, and its id was
                // never used, so the next add draws it again.
                const stl::ErrorE restored = EnergymeterManager::instance().restore(previous);
                if (restored != stl::ErrorE::Ok) {
                    LOG_WARN("HTTP service error [{}] meter list not restored: {}", __LINE__,
                             stlErrorToString(restored));
                }
                cp::InternalId::giveBack(id);
                replyStatusFailure(response, reply, __LINE__, result, 500);
                return;
            }
            if (record.usage.get() == em::UsageE::ENetMonitor) {
                const stl::ErrorE marked = storeMainMeter(id);
                if (marked != stl::ErrorE::Ok) {
                    LOG_WARN("Energymeter added but failed to mark as main: {}", stlErrorToString(marked));
                }
            }
            replySuccessTrue(reply);
            reply["internal_id"] = id.value();
        },
        400);
}

void EnergymeterEndpoints::handleEnergymeterRemove(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(
        request, response, __LINE__,
        [&](json& reply) {
            const json body = parseBody(request);
            const json* idValue = member(body, "internal_id");
            if (idValue == nullptr) {
                LOG_WARN("HTTP service error [{}] Missing internal_id", __LINE__);
                replyStatus(response, reply, 400, kStatusInvalidArguments);
                return;
            }
            const stl::Optional<cp::InternalId> parsed = parseInternalId(*idValue);
            const cp::InternalId id = parsed.hasValue() ? *parsed : cp::InternalId();
            stl::LockGuard<stl::Mutex> change(energymeterChangeMutex());
            std::vector<EnergymeterSet> list;
            bool found = false;
            for (EnergymeterSet& meter : currentRecords()) {
                if (meter.internal_id.get() == id) {
                    found = true;
                } else {
                    list.push_back(std::move(meter));
                }
            }
            if (!found) {
                LOG_WARN("HTTP service error [{}] Energymeter not found", __LINE__);
                replyStatus(response, reply, 404, kStatusNotFound);
                return;
            }
            const stl::ErrorE result = EnergymeterManager::instance().set(list);
            if (result != stl::ErrorE::Ok) {
                replyStatusFailure(response, reply, __LINE__, result, 500);
                return;
            }
            cp::InternalId::release(id);
            clearLostMainMeter();
            replySuccessTrue(reply);
        },
        400);
}

void EnergymeterEndpoints::handleEnergymeterSimulatorList(const httplib::Request& request, httplib::Response& response)
{
    serveUnguarded(request, response, [&](json& reply) { reply = EnergymeterManager::instance().getSimulatorList(); });
}

void EnergymeterEndpoints::handleEnergymeterSimulatorAction(const httplib::Request& request,
                                                            httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const json body = parseBody(request);
            limitTexts(body, {"internal_id", "scenario"});
            const std::string id = body.value("internal_id", std::string());
            const std::string scenario = body.value("scenario", std::string());
            if (id.empty() || scenario.empty()) {
                replyObject(reply) = {{"success", false}, {"error", "Missing internal_id or scenario"}};
                response.status = 400;
                return;
            }
            if (!EnergymeterManager::instance().setSimulatorScenario(stl::String(id.c_str()),
                                                                     stl::String(scenario.c_str()))) {
                replyObject(reply) = {{"success", false}, {"error", "Simulator energymeter not found"}};
                response.status = 404;
                return;
            }
            replySuccessTrue(reply);
        },
        [](httplib::Response& response, json& reply, const std::exception& error) {
            if (dynamic_cast<const json::exception*>(&error) != nullptr) {
                LOG_ERROR("Exception caught on line {}: {}", __LINE__, error.what());
                reply = {{"success", false}, {"error", error.what()}};
                response.status = 400;
                return;
            }
            LOG_ERROR("HTTP service error [{}] Unknown exception", __LINE__);
            reply = {{"success", false}};
            response.status = 500;
        });
}

void registerEnergymeterRoutes(Router& router)
{
    for (const char* prefix : {"", "/user"}) {
        const std::string base = std::string(prefix) + "/energymeter/";
        router.add(MethodE::Get, base + "config", EnergymeterEndpoints::handleEnergymeterConfigGet);
        router.add(MethodE::Post, base + "config", EnergymeterEndpoints::handleEnergymeterConfigSet);
        router.add(MethodE::Post, base + "add", EnergymeterEndpoints::handleEnergymeterAdd);
        router.add(MethodE::Post, base + "remove", EnergymeterEndpoints::handleEnergymeterRemove);
    }
    router.add(MethodE::Get, "/energymeter/simulator/list", EnergymeterEndpoints::handleEnergymeterSimulatorList);
    router.add(MethodE::Post, "/energymeter/simulator/action", EnergymeterEndpoints::handleEnergymeterSimulatorAction);
    router.add(MethodE::Get, "/energymeter/support-list", EnergymeterEndpoints::handleEnergymeterSupportList);
}

}  // namespace zarn::http
