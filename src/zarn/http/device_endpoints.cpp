#include "zarn/http/device_endpoints.h"

#include <string>

#include "log/logging.h"
#include "stl/error.h"
#include "zarn/config_manager.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"

namespace zarn::http {

namespace {

constexpr const char* kSupportSection = "support";

nlohmann::json supportFailure(const std::string& message)
{
    return {{"success", false}, {"message", message}};
}

// The present keys of a support body with their JSON types checked, before any is applied: a
// value of another type throws the JSON library's type error.
void checkSupportTypes(const nlohmann::json& body)
{
    if (const auto it = body.find("allow_remote_support"); it != body.end()) {
        (void)it->get<bool>();
    }
    for (const char* key : {"server_address", "server_public_key"}) {
        if (const auto it = body.find(key); it != body.end()) {
            (void)it->get_ref<const std::string&>();
        }
    }
}

// A "log_level" text that names no level would be stored and change nothing: refused naming the
// key. Another JSON type is ignored, as every key of the merge ignores a wrong type.
void refuseUnknownLogLevel(const nlohmann::json& body)
{
    const auto it = body.find("log_level");
    logging::LvlE level = logging::LvlE::Info;
    if (it != body.end() && it->is_string() && !logging::levelByName(it->get<std::string>(), level)) {
        throw BadBody("log_level \"" + it->get<std::string>() +
                          "\" names no log level (none, error, warning, info, debug or trace)",
                      "log_level");
    }
}

// Whether `id` is 0 (no main meter) or names a configured meter.
bool isMeterOrNone(const cp::InternalId& id, const std::vector<EnergymeterGet>& meters)
{
    if (id == cp::InternalId()) {
        return true;
    }
    for (const EnergymeterGet& meter : meters) {
        if (meter.config.internal_id.get() == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

void handleDeviceInfoGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        const DeviceGet device = DeviceManager::instance().deviceGet();
        reply = device.info.serialize();
        reply["name"] = device.config.custom_name.get().c_str();
        const bool metered = device.config.main_energymeter_internal_id.get() != cp::InternalId();
        nlohmann::json strategies = nlohmann::json::array({"boost"});
        if (metered) {
            strategies.push_back("normal");
            strategies.push_back("eco");
        }
        reply["supported_charging_strategies"] = std::move(strategies);
        // The station's one judgement of the strategies, as an object by strategy name.
        nlohmann::json support = nlohmann::json::object();
        for (const nlohmann::json& entry : chargingStrategySupportJSON(device.config, device.info)) {
            support[entry.at("strategy").get<std::string>()] = entry.at("support");
        }
        reply["charging_strategy_support"] = std::move(support);
    });
}

void handleDeviceConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__,
                [](nlohmann::json& reply) { reply = DeviceManager::instance().deviceGet().config.serialize(); });
}

void handleDeviceConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&request, &response](nlohmann::json& reply) {
        const nlohmann::json body = readJsonBody(request);
        refuseOutOfRange(DeviceConfig::keyOutOfRange(body));
        refuseUnknownLogLevel(body);
        // Read, merge and store are one operation of the device manager: a concurrent change of
        // another key is never lost. A merge stopped by a value of a wrong type keeps the keys
        // applied before it (logged by the configuration's reader); unknown keys and values of
        // other types are ignored.
        // A main meter that names no meter would silently make every meter, the grid meter too,
        // an EVSE monitor: refused, with nothing stored. The list is taken before the device
        // manager's lock (the meter manager reads the device configuration under its own).
        const std::vector<EnergymeterGet> meters = EnergymeterManager::instance().get();
        bool unknownMainMeter = false;
        const stl::ErrorE stored = DeviceManager::instance().deviceUpdate(
            [&body, &meters, &unknownMainMeter](DeviceConfig& config) {
                const cp::InternalId before = config.main_energymeter_internal_id.get();
                config.deserialize(body, false);
                const cp::InternalId after = config.main_energymeter_internal_id.get();
                if (after != before && !isMeterOrNone(after, meters)) {
                    unknownMainMeter = true;
                    return stl::ErrorE::InvalidArgument;
                }
                return stl::ErrorE::Ok;
            },
            true);
        if (unknownMainMeter) {
            throw BadBody("main_energymeter_internal_id names no energy meter", "main_energymeter_internal_id");
        }
        if (stored != stl::ErrorE::Ok) {
            LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(stored));
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        reply = nullptr;
    });
}

void handleDeviceStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__,
                [](nlohmann::json& reply) { reply = DeviceManager::instance().deviceGet().status.serialize(); });
}

void handleDeviceGroupConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__,
                [](nlohmann::json& reply) { reply = DeviceManager::instance().groupConfig().serialize(); });
}

void handleDeviceGroupConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&request, &response](nlohmann::json& reply) {
        const nlohmann::json body = readJsonBody(request);
        refuseOutOfRange(DeviceGroupConfig::keyOutOfRange(body));
        // The whole record is replaced: every key missing from the body takes its default.
        DeviceGroupConfig settings;
        const stl::ErrorE read = settings.deserialize(body);
        if (read != stl::ErrorE::Ok) {
            LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(read));
            replyStatus(response, reply, 400, kStatusGeneralError);
            return;
        }
        DeviceManager& device = DeviceManager::instance();
        device.updateGroupConfig([&settings](DeviceGroupConfig& held) { held = settings; });
        // Saved at once, so that settings answered 200 survive a restart.
        const stl::ErrorE saved = device.configSave();
        if (saved != stl::ErrorE::Ok) {
            LOG_ERROR("HTTP service error [{}] group settings not saved: {}", __LINE__, stlErrorToString(saved));
            replyStatus(response, reply, 500, kStatusGeneralError);
            return;
        }
        reply = nullptr;
    });
}

void handleSupportConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [](nlohmann::json& reply) {
        bool allow = false;
        std::string address = defaultSupportServerAddress();
        std::string key;
        {
            const auto section = ConfigManager::instance().lockSectionConst(kSupportSection);
            const nlohmann::json& support = section.get();
            if (!support.is_object()) {
                throw nlohmann::json::type_error::create(302, "the support section is not an object", &support);
            }
            // A missing key reads as its generated default: remote support stays off unless
            // it was switched on.
            allow = support.value("allow_remote_support", false);
            address = support.value("server_address", address);
            key = support.value("server_public_key", key);
        }
        reply = {{"allow_remote_support", allow}, {"server_address", address}, {"server_public_key", key}};
    });
}

void handleSupportConfigSet(const httplib::Request& request, httplib::Response& response)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        const nlohmann::json body = readJsonBody(request);
        const bool isObject = body.is_object();
        if (isObject) {
            checkSupportTypes(body);
        }
        ConfigManager& config = ConfigManager::instance();
        {
            auto section = config.lockSection(kSupportSection);
            nlohmann::json& support = section.get();
            if (!support.is_object()) {
                support = nlohmann::json::object();
            }
            if (isObject) {
                for (const char* name : {"allow_remote_support", "server_address", "server_public_key"}) {
                    if (const auto it = body.find(name); it != body.end()) {
                        support[name] = *it;
                    }
                }
            }
        }
        const stl::ErrorE saved = config.save();
        if (saved == stl::ErrorE::Ok) {
            reply = {{"success", true}, {"message", "Support config saved"}};
        } else {
            LOG_ERROR("Support config save error: {}", stlErrorToString(saved));
            response.status = 500;
            reply = supportFailure(stlErrorToString(saved));
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Support config save error: {}", e.what());
        response.status = 500;
        reply = supportFailure(e.what());
    }
    finishDeviceReply(request, response, reply);
}

void registerDeviceRoutes(Router& router)
{
    router.add(MethodE::Get, "/device/info", handleDeviceInfoGet);
    router.add(MethodE::Get, "/device/status", handleDeviceStatusGet);
    router.add(MethodE::Get, "/device/config", handleDeviceConfigGet);
    router.add(MethodE::Post, "/device/config", handleDeviceConfigSet);
    router.add(MethodE::Get, "/device/support/config", handleSupportConfigGet);
    router.add(MethodE::Post, "/device/support/config", handleSupportConfigSet);
    router.add(MethodE::Get, "/device/group/config", handleDeviceGroupConfigGet);
    router.add(MethodE::Post, "/device/group/config", handleDeviceGroupConfigSet);
}

}  // namespace zarn::http
