#include "zarn/http/cp_endpoints.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "stl/string.h"
#include "zarn/config_manager.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/http/cp_change.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/http_utils.h"
#include "zarn/json_number.h"

namespace zarn::http {

namespace {

using nlohmann::json;
using stl::ErrorE;

constexpr const char* kSection = "charging_points";
constexpr const char* kApiToken = "api_auth";  // token of an API authorization without one of its own

// Defaults of a board entry.
constexpr uint32_t kDefaultEvseId = 1;
constexpr uint32_t kDefaultConnectorId = 1;
constexpr uint32_t kDefaultRs485Channel = 1;
constexpr uint32_t kDefaultPowerW = 11000;     // charging_power_default, W
constexpr uint32_t kDefaultMaxPowerW = 22000;  // charging_power_max, W
constexpr uint32_t kDefaultChargingMode = 3;   // three phases

bool textIs(const std::string& text, const char* expected)
{
    return stl::String(text.c_str()).ciCompare(expected) == 0;
}

// ----- the "charging_points" entry of an added charge point ---------------------------------

// The value of the body's `key`: any JSON number or boolean as an unsigned 32-bit value (fractions
// cut); a number the value cannot hold (negative or beyond 32 bits) is refused naming the key, a
// text or another type throws the JSON library's type error. unsignedOr: `fallback` when absent.
uint32_t checkedUInt32(const json& value, const char* key)
{
    if (number::outsideField(value, number::FieldE::Unsigned32, false)) {
        refuseOutOfRange(key);
    }
    return toUInt32(value);
}

uint32_t unsignedOr(const json& body, const char* key, uint32_t fallback)
{
    const auto it = body.find(key);
    return it == body.end() ? fallback : checkedUInt32(*it, key);
}

void copyIfPresent(const json& body, json& entry, const char* key)
{
    const auto it = body.find(key);
    if (it != body.end()) {
        entry[key] = *it;
    }
}

void copyIfText(const json& body, json& entry, const char* key)
{
    const auto it = body.find(key);
    if (it != body.end() && it->is_string()) {
        entry[key] = *it;
    }
}

// "off" 0, "1f" 1, "3f" 3 (and "none" 0 where `noneIsOff`), any other text 3; a number or
// boolean as an unsigned value; absent 3.
uint32_t boardChargingMode(const json& body, const char* key, bool noneIsOff)
{
    const auto it = body.find(key);
    if (it == body.end()) {
        return kDefaultChargingMode;
    }
    if (!it->is_string()) {
        return checkedUInt32(*it, key);
    }
    const std::string& text = it->get_ref<const std::string&>();
    if (textIs(text, "off") || (noneIsOff && textIs(text, "none"))) {
        return 0;
    }
    if (textIs(text, "1f")) {
        return 1;
    }
    return kDefaultChargingMode;
}

// A text unchanged; a number 2 "cable", 3 "socket_with_lock", 4 "cable_t2", else "socket"; any
// other value (or none) "socket".
json boardOutletType(const json& body)
{
    const auto it = body.find("outlet_type");
    if (it == body.end()) {
        return "socket";
    }
    if (it->is_string()) {
        return *it;
    }
    if (it->is_number()) {
        switch (checkedUInt32(*it, "outlet_type")) {
        case 2:
            return "cable";
        case 3:
            return "socket_with_lock";
        case 4:
            return "cable_t2";
        default:
            return "socket";
        }
    }
    return "socket";
}

void fillBoardEntry(const json& body, json& entry)
{
    if (body.contains("evse_id")) {
        entry["id"] = unsignedOr(body, "evse_id", kDefaultEvseId);
    } else {
        entry["id"] = unsignedOr(body, "id", kDefaultEvseId);
    }
    entry["connector_id"] = unsignedOr(body, "connector_id", kDefaultConnectorId);
    entry["rs485_channel_id"] = unsignedOr(body, "rs485_channel_id", kDefaultRs485Channel);
    entry["priority"] = unsignedOr(body, "priority", 0);
    entry["charging_power_default"] = unsignedOr(body, "charging_power_default", kDefaultPowerW);
    entry["charging_power_max"] = unsignedOr(body, "charging_power_max", kDefaultMaxPowerW);
    entry["charging_mode"] = boardChargingMode(body, "charging_mode", false);
    entry["charging_mode_default"] = boardChargingMode(body, "charging_mode_default", true);
    entry["outlet_type"] = boardOutletType(body);
    copyIfText(body, entry, "outlet_standard");
    copyIfText(body, entry, "indicator_badge");
    entry["led_zone_index"] = unsignedOr(body, "led_zone_index", 0);
    entry["last_session_start"] = int64_t{0};
    entry["last_session_end"] = int64_t{0};
}

void fillVectorEntry(const json& body, json& entry)
{
    for (const char* key : {"ip_address", "port", "username", "password", "connector_id", "connector_type",
                            "mqtt_config", "charging_voltage_max", "charging_current_max", "charging_energy_max",
                            "charging_power_limit", "outlet_type", "outlet_standard"}) {
        copyIfPresent(body, entry, key);
    }
    copyIfText(body, entry, "indicator_badge");
    entry["priority"] = unsignedOr(body, "priority", 0);
    entry["enable"] = body.value("enable", true);
    entry["charging_mode"] = body.contains("charging_mode") ? body.at("charging_mode") : json("dc");
    entry["last_session_start"] = int64_t{0};
    entry["last_session_end"] = int64_t{0};
    entry["led_zone_index"] = unsignedOr(body, "led_zone_index", 0);
}

// The numbers of an add body that some maker's entry or creation takes as an unsigned 32-bit
// value, whatever the maker: a simulated charge point takes its priority from the body too.
constexpr number::FieldRule kAddNumbers[] = {
    {nullptr, "evse_id", number::FieldE::Unsigned32, false},
    {nullptr, "id", number::FieldE::Unsigned32, false},
    {nullptr, "connector_id", number::FieldE::Unsigned32, true},  // a Vector entry keeps a negative one
    {nullptr, "rs485_channel_id", number::FieldE::Unsigned32, false},
    {nullptr, "priority", number::FieldE::Unsigned32, false},
    {nullptr, "charging_power_default", number::FieldE::Unsigned32, false},
    {nullptr, "charging_power_max", number::FieldE::Unsigned32, false},
    {nullptr, "led_zone_index", number::FieldE::Unsigned32, false},
};

// Every field an add may store, checked before the entry is built: every number fits the field it
// lands in (the entry's and, since the body is laid over it, the charge point's record), the
// texts of the entry and of the Vector settings are bounded texts (a number or boolean where the
// board entry maps one), the copied Vector values numbers or one flat settings object, and every
// other text that the charge point's configuration takes from the request is bounded. Throws
// BadBody.
void checkAddBody(const json& body)
{
    refuseOutOfRange(number::firstOutsideField(body, kAddNumbers));
    refuseOutOfRange(cp::general::DeveloperConfig::keyOutOfRange(body));
    requireTexts(body, {"manufacturer", "current_flow", "connection_type", "model", "name", "outlet_standard",
                        "indicator_badge", "ip_address", "username", "password", "connector_type"});
    requireTextsOrNumbers(body, {"charging_mode", "charging_mode_default", "outlet_type"});
    requireNumbers(
        body, {"port", "charging_voltage_max", "charging_current_max", "charging_energy_max", "charging_power_limit"});
    requireFlatObject(body, "mqtt_config");
    limitChargePointTexts(body);
}

// The factory's creation; when it throws, the entry saved for it is taken out again and its
// identifier released before the exception goes on, so that a refused add leaves the file and
// the registry as they were.
cp::CPCreationResult createOrRollBack(cp::ICPFactory& factory, const cp::CPCreationContext& context, cp::InternalId id)
{
    try {
        return factory.create(context);
    } catch (...) {
        if (eraseConfigEntry(id)) {
            ConfigManager::instance().save();
        }
        cp::InternalId::release(id);
        throw;
    }
}

// The entry of a new charge point, without its "internal_id".
json buildEntry(const cp::ICPFactory& factory, const json& body)
{
    json entry = json::object();
    entry["manufacturer"] = factory.vendorName().c_str();
    for (const char* key : {"current_flow", "connection_type", "model", "name"}) {
        copyIfPresent(body, entry, key);
    }
    switch (factory.vendor()) {
    case cp::VendorE::Dorvane:
        fillBoardEntry(body, entry);
        break;
    case cp::VendorE::Vector:
        fillVectorEntry(body, entry);
        break;
    default:
        break;
    }
    return entry;
}

// Appends the entry and saves. When the save fails the entry is taken out again and the
// identifier released, so that nothing changed.
ErrorE appendEntryAndSave(const json& entry, cp::InternalId id)
{
    ConfigManager& config = ConfigManager::instance();
    {
        ConfigManager::LockedSection section = config.lockArraySection(kSection);
        section->push_back(entry);
    }
    const ErrorE saved = config.save();
    if (saved != ErrorE::Ok) {
        eraseConfigEntry(id);
        cp::InternalId::release(id);
    }
    return saved;
}

// Overlays the full configuration of a created charge point with its entry and the request
// (the maker named by the factory), so that registry, entry and file agree; the registry saves.
void overlayCreatedConfig(cp::InternalId id, const json& entry, const json& body, const cp::ICPFactory& factory)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    adoptEntry(id, entry);
    cp::general::DeveloperConfig record;
    if (registry.developerGetConfig(id, record) != ErrorE::Ok) {
        return;
    }
    json overlay = entry;
    for (const auto& item : body.items()) {
        if (item.key() != "internal_id") {
            overlay[item.key()] = item.value();
        }
    }
    overlay["manufacturer"] = factory.vendorName().c_str();
    record.deserialize(overlay);
    registry.developerSetConfig(id, record);
}

// ----- identifiers and makers of update and remove ------------------------------------------

// "internal_id" of an update or remove body; false, with the 400 reply set, when it is missing or
// no identifier.
bool readChangeId(const json& body, httplib::Response& response, json& reply, cp::InternalId& id)
{
    const auto it = body.find("internal_id");
    if (it == body.end()) {
        replySuccessFailure(response, reply, 400, "Missing internal_id", kStatusInvalidArguments);
        return false;
    }
    const stl::Optional<cp::InternalId> parsed = readDeviceId(*it);
    if (!parsed.hasValue()) {
        replySuccessFailure(response, reply, 400, "Invalid internal_id format", kStatusInvalidArguments);
        return false;
    }
    id = *parsed;
    return true;
}

// The maker of an existing charge point: the body's "manufacturer" when it names one, else its
// "charging_points" entry ("manufacturer", or "current_flow" "dc" for Vector and any other for
// the board), else the simulator when it holds the id, else the board.
cp::VendorE vendorOf(const json& body, cp::InternalId id)
{
    const auto named = body.find("manufacturer");
    if (named != body.end()) {
        const cp::VendorE vendor = cp::stringToVendor(stl::String(named->get_ref<const std::string&>().c_str()));
        if (vendor != cp::VendorE::Unknown) {
            return vendor;
        }
    }
    stl::Optional<cp::VendorE> fromEntry;
    {
        const ConfigManager::ConstLockedSection section = ConfigManager::instance().lockSectionConst(kSection);
        if (section->is_array()) {
            for (const json& entry : section.get()) {
                if (!entry.is_object()) {
                    continue;
                }
                const auto key = entry.find("internal_id");
                const stl::Optional<cp::InternalId> entryId =
                    key != entry.end() ? readDeviceId(*key) : stl::Optional<cp::InternalId>();
                if (!entryId.hasValue() || *entryId != id) {
                    continue;
                }
                const auto manufacturer = entry.find("manufacturer");
                const auto flow = entry.find("current_flow");
                if (manufacturer != entry.end()) {
                    const cp::VendorE vendor =
                        cp::stringToVendor(stl::String(manufacturer->get_ref<const std::string&>().c_str()));
                    if (vendor != cp::VendorE::Unknown) {
                        fromEntry = vendor;
                    }
                } else if (flow != entry.end()) {
                    fromEntry = *flow == "dc" ? cp::VendorE::Vector : cp::VendorE::Dorvane;
                }
                break;
            }
        }
    }
    if (fromEntry.hasValue()) {
        return *fromEntry;
    }
    return cp::simulator::SimulatorFactory::instance().exists(id) ? cp::VendorE::Simulator : cp::VendorE::Dorvane;
}

// "privilege": "service" or "developer" (exact); anything else, or none, the user level.
cp::PrivilegesE privilegeOf(const json& body)
{
    const auto it = body.find("privilege");
    if (it == body.end()) {
        return cp::PrivilegesE::User;
    }
    const std::string& text = it->get_ref<const std::string&>();
    if (text == "developer") {
        return cp::PrivilegesE::Developer;
    }
    if (text == "service") {
        return cp::PrivilegesE::Service;
    }
    return cp::PrivilegesE::User;
}

// The keys a factory's update applies at each level (the registry's JSON update): the user keys
// at every level, the service keys at service and developer level, the developer keys only at
// developer level. "manufacturer" also changes at developer level but never reaches the saved
// entry, whose maker decides the factory at the next start.
struct LevelKey {
    const char* key;
    cp::PrivilegesE lowest;
};

constexpr LevelKey kUpdateKeys[] = {
    {"name", cp::PrivilegesE::User},
    {"enable", cp::PrivilegesE::User},
    {"charging_power_limit", cp::PrivilegesE::User},
    {"priority", cp::PrivilegesE::User},
    {"connector_id", cp::PrivilegesE::User},
    {"charging_power_max", cp::PrivilegesE::Service},
    {"led_zone_index", cp::PrivilegesE::Service},
    {"bus_address", cp::PrivilegesE::Developer},
};

bool levelSees(cp::PrivilegesE level, cp::PrivilegesE lowest)
{
    return static_cast<uint32_t>(level) <= static_cast<uint32_t>(lowest);
}

// The saved entry takes the values the registry holds after the update, for the keys the body
// named and the level applies.
ErrorE mirrorUpdate(cp::InternalId id, const json& body, cp::PrivilegesE level)
{
    cp::general::DeveloperConfig record;
    json keys = json::object();
    if (cp::GeneralCPManager::instance().developerGetConfig(id, record) == ErrorE::Ok) {
        const json serialized = record.serialize();
        for (const LevelKey& key : kUpdateKeys) {
            const auto value = serialized.find(key.key);
            if (body.contains(key.key) && levelSees(level, key.lowest) && value != serialized.end()) {
                keys[key.key] = *value;
            }
        }
    }
    return persistEntryKeys(id, keys);
}

// ----- identifiers of authorize and deauthorize ---------------------------------------------

// A number naming a charge point: an integer, or a fraction cut toward zero, from 1 to
// 4294967295; empty for other numbers. Any other JSON type throws the JSON library's type error.
stl::Optional<cp::InternalId> readAuthorizeId(const json& value)
{
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (number >= 1.0 && number <= static_cast<double>(std::numeric_limits<cp::InternalId::ValueT>::max())) {
            return stl::Optional<cp::InternalId>(cp::InternalId(static_cast<cp::InternalId::ValueT>(number)));
        }
        return stl::Optional<cp::InternalId>();
    }
    if (value.is_number()) {
        return readDeviceId(value);
    }
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// The station's catalogue of supported makers and models.
json supportList()
{
    const auto model = [](const char* name, json connections, const char* description) {
        return json{{"model", name}, {"connection_types", std::move(connections)}, {"description", description}};
    };
    return json::array({
        {{"manufacturer", "Dorvane"}, {"models", json::array({model("EVSE", {"rs485"}, "EVSE device")})}},
        {{"manufacturer", "Vector"}, {"models", json::array({model("vSECC", {"mqtt", "ocpp1.6"}, "EVSE device")})}},
        {{"manufacturer", "ZARN tech"},
         {"models", json::array({model("AC", {"rs485"}, "EVSE device"), model("DC", {"rs485"}, "EVSE device"),
                                 model("Simulator", {"simulator"}, "Virtual simulator")})}},
    });
}

void serveList(const httplib::Request& request, httplib::Response& response, long place)
{
    serveStatus(request, response, place,
                [](json& reply) { reply = cp::GeneralCPManager::instance().list().serialize(); });
}

}  // namespace

void CPEndpoints::handleCPAuthorize(const httplib::Request& request, httplib::Response& response)
{
    serveSuccess(request, response, __LINE__, [&](json& reply) {
        const json body = parseBody(request);
        LOG_DEBUG("CP authorize POST received: {}", bodyForDeviceLog(request));
        if (!body.contains("internal_id")) {
            replySuccessFailure(response, reply, 400, "Missing internal_id", kStatusInvalidArguments);
            return;
        }
        const stl::Optional<cp::InternalId> id = readAuthorizeId(body.at("internal_id"));
        if (!id.hasValue()) {
            replySuccessFailure(response, reply, 400, "Invalid internal_id format", kStatusInvalidArguments);
            return;
        }
        const stl::String token(body.contains("token") ? body.at("token").get_ref<const std::string&>().c_str()
                                                       : kApiToken);
        const ErrorE result = cp::GeneralCPManager::instance().authorize(*id, token, cp::common::AuthorizedByE::Remote);
        if (result != ErrorE::Ok) {
            LOG_WARN("Failed to authorize CP {}: {}", id->value(), stlErrorToString(result));
            replySuccessFailure(response, reply, 500, "Failed to authorize charging point",
                                errorToStatusString(result));
            return;
        }
        reply = {
            {"success", true}, {"message", "Charging point authorized successfully."}, {"internal_id", id->value()}};
        LOG_INFO("Charging point authorized - internal_id: {}", id->value());
    });
}

void CPEndpoints::handleCPDeauthorize(const httplib::Request& request, httplib::Response& response)
{
    serveSuccess(request, response, __LINE__, [&](json& reply) {
        const json body = parseBody(request);
        LOG_DEBUG("CP deauthorize POST received: {}", bodyForDeviceLog(request));
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        ErrorE result = ErrorE::Ok;
        if (body.contains("internal_id")) {
            const stl::Optional<cp::InternalId> id = readAuthorizeId(body.at("internal_id"));
            if (!id.hasValue()) {
                replySuccessFailure(response, reply, 400, "Invalid internal_id format", kStatusInvalidArguments);
                return;
            }
            // The API's own source: it may end an authorization of any source.
            result = registry.deauthorize(*id, cp::common::AuthorizedByE::Remote);
            reply["internal_id"] = id->value();
        } else if (body.contains("token")) {
            const std::string& token = body.at("token").get_ref<const std::string&>();
            result = registry.deauthorize(stl::String(token.c_str()));
            reply["token"] = token;
        } else {
            replySuccessFailure(response, reply, 400, "Missing internal_id or token", kStatusInvalidArguments);
            return;
        }
        if (result != ErrorE::Ok) {
            LOG_WARN("Failed to deauthorize CP: {}", stlErrorToString(result));
            replySuccessFailure(response, reply, 500, "Failed to deauthorize charging point",
                                errorToStatusString(result));
            return;
        }
        reply["success"] = true;
        reply["message"] = "Charging point deauthorized successfully.";
        LOG_INFO("Charging point deauthorized");
    });
}

void CPEndpoints::handleCPListGet(const httplib::Request& request, httplib::Response& response)
{
    serveList(request, response, __LINE__);
}

void CPEndpoints::handleGeneralCPListGet(const httplib::Request& request, httplib::Response& response)
{
    serveList(request, response, __LINE__);
}

void CPEndpoints::handleGenericCPAdd(const httplib::Request& request, httplib::Response& response)
{
    serveSuccess(request, response, __LINE__, [&](json& reply) {
        const json body = parseBody(request);
        LOG_DEBUG("Generic CP add POST received: {}", bodyForDeviceLog(request));
        checkAddBody(body);
        ensureFactoriesRegistered();

        cp::ICPFactory* factory = cp::CPFactoryRegistry::instance().findFactory(body);
        if (factory == nullptr) {
            LOG_ERROR("No factory found for CP configuration");
            replySuccessFailure(response, reply, 400,
                                "No factory found for this configuration. Check manufacturer/current_flow fields.",
                                kStatusNotFound);
            return;
        }
        const stl::String vendor = factory->vendorName();
        LOG_DEBUG("Using factory: {}", vendor);

        // Everything that can refuse a wrongly typed body is read before an identifier is drawn.
        json entry = buildEntry(*factory, body);
        cp::CPCreationContext context;
        const stl::Optional<stl::String> flow = cp::configText(body, "current_flow");
        context.currentFlow =
            flow.hasValue() && flow->ciCompare("dc") == 0 ? cp::common::CurrentFlowE::DC : cp::common::CurrentFlowE::AC;
        context.config = body;
        context.rs485ChannelId = unsignedOr(body, "rs485_channel_id", kDefaultRs485Channel);

        stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
        const std::string clash = connectorClash(requestedConnector(body));
        if (!clash.empty()) {
            LOG_WARN("CP add rejected: {}", clash);
            replySuccessFailure(response, reply, 409, clash, kStatusInvalidArguments);
            return;
        }

        const cp::InternalId id = cp::InternalId::generate();
        context.internalId = id;
        entry["internal_id"] = id.value();
        const ErrorE saved = appendEntryAndSave(entry, id);
        if (saved != ErrorE::Ok) {
            LOG_ERROR("Failed to save unified config");
            replySuccessFailure(response, reply, 500, "Failed to save config", errorToStatusString(saved));
            return;
        }

        const cp::CPCreationResult created = createOrRollBack(*factory, context, id);
        if (created.status == ErrorE::Ok) {
            entry["internal_id"] = created.internalId.value();
            overlayCreatedConfig(created.internalId, entry, body, *factory);
            reply = {{"success", true},
                     {"message", "Charging point added and activated successfully."},
                     {"internal_id", created.internalId.value()},
                     {"vendor", vendor.c_str()},
                     {"instant_activation", true}};
            LOG_INFO("Charging point added and instantly activated - vendor: {}, internal_id: {}", vendor,
                     created.internalId.value());
            return;
        }
        LOG_WARN("Config saved but failed to instantly activate CP: {} - will activate on restart", created.message);
        // The registry writes the whole section at its next save: it keeps the entry until then.
        cp::GeneralCPManager::instance().keepUnheldEntry(entry);
        reply = {{"success", true},
                 {"message", "Charging point added to config. Restart required for activation."},
                 {"reason", created.message.c_str()},
                 {"internal_id", id.value()},
                 {"vendor", vendor.c_str()},
                 {"instant_activation", false}};
    });
}

void CPEndpoints::handleGenericCPRemove(const httplib::Request& request, httplib::Response& response)
{
    serveSuccess(request, response, __LINE__, [&](json& reply) {
        const json body = parseBody(request);
        LOG_DEBUG("Generic CP remove POST received: {}", bodyForDeviceLog(request));
        cp::InternalId id;
        if (!readChangeId(body, response, reply, id)) {
            return;
        }
        const bool force = body.value("force", false);

        stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
        cp::ICPFactory* factory = cp::CPFactoryRegistry::instance().getFactory(vendorOf(body, id));
        ErrorE result = factory != nullptr ? factory->remove(id, force) : ErrorE::NotFound;
        if (result == ErrorE::NotFound) {
            // An entry kept for a later start has no charge point yet.
            result = cp::GeneralCPManager::instance().removeUnheldEntry(id);
        }
        if (result != ErrorE::Ok) {
            LOG_WARN("Failed to remove CP {}: {}", id.value(), stlErrorToString(result));
            replySuccessFailure(response, reply, 500, "Failed to remove charging point", errorToStatusString(result));
            return;
        }
        eraseConfigEntry(id);
        const ErrorE saved = ConfigManager::instance().save();
        if (saved != ErrorE::Ok) {
            replySuccessFailure(response, reply, 500, "Failed to save config", errorToStatusString(saved));
            return;
        }
        reply = {{"success", true}, {"message", "Charging point removed successfully."}, {"internal_id", id.value()}};
        LOG_INFO("Charging point removed - internal_id: {}", id.value());
    });
}

void CPEndpoints::handleGenericCPUpdate(const httplib::Request& request, httplib::Response& response)
{
    serveSuccess(request, response, __LINE__, [&](json& reply) {
        const json body = parseBody(request);
        LOG_DEBUG("Generic CP update POST received: {}", bodyForDeviceLog(request));
        requireTexts(body, {"manufacturer", "privilege"});
        limitChargePointTexts(body);
        ensureFactoriesRegistered();
        cp::InternalId id;
        if (!readChangeId(body, response, reply, id)) {
            return;
        }

        stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
        const std::string clash = connectorClash(requestedConnector(body), id);
        if (!clash.empty()) {
            LOG_WARN("CP update rejected: {}", clash);
            replySuccessFailure(response, reply, 409, clash, kStatusInvalidArguments);
            return;
        }
        const cp::VendorE vendor = vendorOf(body, id);
        const cp::PrivilegesE level = privilegeOf(body);
        cp::ICPFactory* factory = cp::CPFactoryRegistry::instance().getFactory(vendor);
        const ErrorE result = factory != nullptr ? factory->update(id, body, level) : ErrorE::NotFound;
        if (result != ErrorE::Ok) {
            LOG_WARN("Failed to update CP {}: {}", id.value(), stlErrorToString(result));
            replySuccessFailure(response, reply, 500, "Failed to update charging point", errorToStatusString(result));
            return;
        }
        const ErrorE saved = mirrorUpdate(id, body, level);
        if (saved != ErrorE::Ok) {
            replySuccessFailure(response, reply, 500, "Failed to save config", errorToStatusString(saved));
            return;
        }
        reply = {{"success", true}, {"message", "Charging point updated successfully."}, {"internal_id", id.value()}};
        LOG_INFO("Charging point updated - internal_id: {}", id.value());
    });
}

void CPEndpoints::handleCPSupportList(const httplib::Request& request, httplib::Response& response)
{
    serveUnguarded(request, response, [](json& reply) { reply = supportList(); });
}

void registerCPRoutes(Router& router)
{
    router.add(MethodE::Post, "/cp/authorize", CPEndpoints::handleCPAuthorize);
    router.add(MethodE::Post, "/cp/deauthorize", CPEndpoints::handleCPDeauthorize);
    router.add(MethodE::Get, "/cp/list", CPEndpoints::handleCPListGet);
    router.add(MethodE::Get, "/general/cp/list", CPEndpoints::handleGeneralCPListGet);
    router.add(MethodE::Post, "/cp/add", CPEndpoints::handleGenericCPAdd);
    router.add(MethodE::Post, "/cp/remove", CPEndpoints::handleGenericCPRemove);
    router.add(MethodE::Post, "/cp/update", CPEndpoints::handleGenericCPUpdate);
    router.add(MethodE::Get, "/cp/support-list", CPEndpoints::handleCPSupportList);
}

}  // namespace zarn::http
