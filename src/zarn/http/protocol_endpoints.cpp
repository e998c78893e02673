#include "zarn/http/protocol_endpoints.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <functional>
#include <initializer_list>
#include <string>

#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/http_utils.h"
#include "zarn/http/protocols_apply.h"
#include "zarn/http/protocols_config.h"
#include "zarn/protocol/ocpp_version.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::http {

namespace {

// The restart types of the API; OCPP 2.0.1 is "ocpp201" here, though its service is "ocpp21".
bool restartType(const std::string& text, protocol::ProtocolTypeE& type)
{
    using T = protocol::ProtocolTypeE;
    static const std::pair<const char*, T> kTypes[] = {
        {"cloud_stream", T::CloudStream}, {"ocpp16", T::Ocpp16}, {"ocpp201", T::Ocpp201},
        {"modbus_tcp", T::ModbusTcp},     {"mqtt", T::Mqtt},
    };
    for (const auto& [name, value] : kTypes) {
        if (text == name) {
            type = value;
            return true;
        }
    }
    return false;
}

nlohmann::json failure(const std::string& message)
{
    return {{"success", false}, {"message", message}};
}

// The keys of "mqtt" that the settings endpoints take from a request, in the order they are copied.
constexpr const char* kMqttKeys[] = {
    "enabled", "broker_address",       "port", "username", "password", "topic", "client_id",
    "use_tls", "insecure_skip_verify",
};

// Copies the members of `from` named by `keys` that it holds into `to`.
template <size_t N>
void copyPresent(const nlohmann::json& from, nlohmann::json& to, const char* const (&keys)[N])
{
    for (const char* key : keys) {
        const auto value = from.find(key);
        if (value != from.end()) {
            to[key] = *value;
        }
    }
}

void copyModbusAndMqtt(const nlohmann::json& body, nlohmann::json& settings)
{
    static const char* const kModbusKeys[] = {"enabled"};
    if (body.contains("modbus_tcp")) {
        copyPresent(body.at("modbus_tcp"), settings["modbus_tcp"], kModbusKeys);
    }
    if (body.contains("mqtt")) {
        copyPresent(body.at("mqtt"), settings["mqtt"], kMqttKeys);
    }
}

// The live state a service reports, copied into its settings object.
void addLiveState(nlohmann::json& settings, protocol::ProtocolTypeE type,
                  const std::function<void(nlohmann::json&, const protocol::IProtocolService*)>& fill)
{
    nlohmann::json live = nlohmann::json::object();
    const bool registered = protocol::ProtocolProxyManager::instance().withServiceConst(
        type, [&](const protocol::IProtocolService& service) { fill(live, &service); });
    if (!registered) {
        fill(live, nullptr);
    }
    if (settings.is_object()) {
        settings.update(live);
    }
}

// The copied members of a statusJson() object, each with its default.
void copyStatus(nlohmann::json& live, const nlohmann::json& status,
                std::initializer_list<std::pair<const char*, nlohmann::json>> keys)
{
    for (const auto& [key, fallback] : keys) {
        const auto value = status.is_object() ? status.find(key) : status.end();
        live[key] = status.is_object() && value != status.end() ? *value : fallback;
    }
}

// A request whose known keys have the wrong JSON kind, or a number outside their range: 400
// {"status":"invalid_arguments","key":..,"error":..} naming the first of them.
bool refuseBadKeys(const nlohmann::json& body, std::initializer_list<const char*> members, httplib::Response& response,
                   nlohmann::json& reply)
{
    const std::string key = protocolsFirstBadKey(body, members);
    if (key.empty()) {
        return false;
    }
    LOG_WARN("HTTP service error [{}] Request body refused: the protocols setting {} has the wrong type or range",
             __LINE__, key);
    response.status = 400;
    reply = statusReply("invalid_arguments");
    reply["key"] = key;
    reply["error"] = key + ": wrong type or out of range";
    return true;
}

// The OCPP versions the station runs, as the settings store them ("2.0" is read as 2.0.1).
constexpr const char* kOcppVersions[] = {"1.6", "2.0.1", "2.0"};

// A server address the OCPP client can open: a WebSocket URL (an empty text clears it).
bool isOcppServerUrl(const std::string& url)
{
    for (const char* scheme : {"ws://", "wss://"}) {
        const size_t length = std::char_traits<char>::length(scheme);
        // The scheme in any letter case, and something after it.
        if (url.size() > length && std::equal(scheme, scheme + length, url.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return url.empty();
}

// 400 {"status":"invalid_arguments","key":..,"error":..} for an OCPP setting the station cannot
// run: a version other than those it supports (no OCPP would start after the switch), a
// server address that is not a WebSocket URL (the client would retry it for ever).
bool refuseBadOcppValues(const nlohmann::json& body, httplib::Response& response, nlohmann::json& reply)
{
    const auto ocpp = body.find("ocpp");
    if (ocpp == body.end()) {
        return false;
    }
    std::string key;
    std::string error;
    const auto version = ocpp->find("version");
    if (version != ocpp->end()) {
        const std::string text = version->get<std::string>();
        if (std::find(std::begin(kOcppVersions), std::end(kOcppVersions), text) == std::end(kOcppVersions)) {
            key = "ocpp.version";
            error = "unsupported OCPP version \"" + text + "\" (1.6, 2.0 or 2.0.1)";
        }
    }
    for (const char* block : {"ocpp16", "ocpp20"}) {
        const auto settings = ocpp->find(block);
        const auto url = settings == ocpp->end() ? settings : settings->find("server_url");
        if (key.empty() && settings != ocpp->end() && url != settings->end() &&
            !isOcppServerUrl(url->get<std::string>())) {
            key = std::string("ocpp.") + block + ".server_url";
            error = "server_url must begin with ws:// or wss://";
        }
    }
    if (key.empty()) {
        return false;
    }
    LOG_WARN("HTTP service error [{}] Request body refused: {}: {}", __LINE__, key, error);
    response.status = 400;
    reply = statusReply("invalid_arguments");
    reply["key"] = key;
    reply["error"] = key + ": " + error;
    return true;
}

}  // namespace

void handleProtocolsGet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [](nlohmann::json& reply) {
        {
            stl::LockGuard<stl::Mutex> guard(protocolsSectionLock());
            reply = loadProtocolsConfig();
        }
        removeWriteOnlyKeys(reply);
        using protocol::IProtocolService;
        using protocol::ProtocolTypeE;
        addLiveState(reply["modbus_tcp"], ProtocolTypeE::ModbusTcp,
                     [](nlohmann::json& live, const IProtocolService* service) {
                         live["running"] = service != nullptr && service->running();
                         if (service != nullptr && !service->lastError().empty()) {
                             live["last_error"] = service->lastError().c_str();
                         }
                     });
        const protocol::OcppSelection ocpp = protocol::readOcppSelection(reply);
        addLiveState(reply["ocpp"], protocol::ocppTypeForStartVersion(ocpp.version),
                     [](nlohmann::json& live, const IProtocolService* service) {
                         copyStatus(live, service != nullptr ? service->statusJson() : nlohmann::json(),
                                    {{"running", false}, {"connected", false}, {"connection_status", "Disconnected"}});
                     });
        addLiveState(reply["mqtt"], ProtocolTypeE::Mqtt, [](nlohmann::json& live, const IProtocolService* service) {
            const nlohmann::json status = service != nullptr ? service->statusJson() : nlohmann::json();
            copyStatus(live, status, {{"running", false}, {"connection_status", "Disconnected"}});
            if (status.is_object() && status.contains("last_error") && status["last_error"].is_string()) {
                live["last_error"] = status["last_error"];
            }
        });
    });
}

void handleProtocolsConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        const nlohmann::json body = readObjectBody(request);
        if (refuseBadKeys(body, {"modbus_tcp", "mqtt"}, response, reply)) {
            return;
        }
        nlohmann::json settings;
        {
            stl::LockGuard<stl::Mutex> guard(protocolsSectionLock());
            settings = loadProtocolsConfig();
            copyModbusAndMqtt(body, settings);
            if (!saveProtocolsConfig(settings)) {
                response.status = 500;
                reply = statusReply("general_error");
                return;
            }
        }
        reply = {{"success", true}};
        // The services of the protocols the request names follow the saved settings, as after the
        // developer settings: enabled ones run with them, disabled ones stop. This route never
        // touches OCPP, so only its two members are handed on.
        nlohmann::json named = nlohmann::json::object();
        for (const char* name : {"mqtt", "modbus_tcp"}) {
            if (body.contains(name)) {
                named[name] = body.at(name);
            }
        }
        if (!named.empty()) {
            ProtocolsApplier::instance().submit(std::move(settings), std::move(named));
        }
    });
}

void handleProtocolsDeveloperSet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        nlohmann::json body = readObjectBody(request);
        if (refuseBadKeys(body, {"user_access", "modbus_tcp", "mqtt", "ocpp"}, response, reply) ||
            refuseBadOcppValues(body, response, reply)) {
            return;
        }
        nlohmann::json settings;
        {
            stl::LockGuard<stl::Mutex> guard(protocolsSectionLock());
            settings = loadProtocolsConfig();
            if (body.contains("user_access")) {
                static const char* const kAccessKeys[] = {"modbus_tcp", "mqtt", "ocpp"};
                copyPresent(body.at("user_access"), settings["user_access"], kAccessKeys);
            }
            copyModbusAndMqtt(body, settings);
            if (body.contains("ocpp")) {
                static const char* const kOcppKeys[] = {"enabled", "version", "station_id", "heartbeat_interval"};
                const nlohmann::json& ocpp = body.at("ocpp");
                nlohmann::json& stored = settings["ocpp"];
                copyPresent(ocpp, stored, kOcppKeys);
                for (const char* version : {"ocpp16", "ocpp20"}) {
                    if (ocpp.contains(version)) {
                        nlohmann::json& block = stored[version];
                        for (const auto& member : ocpp.at(version).items()) {
                            block[member.key()] = member.value();
                        }
                    }
                }
            }
            if (!saveProtocolsConfig(settings)) {
                response.status = 500;
                reply = statusReply("general_error");
                return;
            }
        }
        reply = {{"success", true}};
        ProtocolsApplier::instance().submit(std::move(settings), std::move(body));
    });
}

void handleProtocolsStatus(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__,
              [](nlohmann::json& reply) { reply = protocol::ProtocolProxyManager::instance().getStatus(); });
}

void handleProtocolRestart(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        nlohmann::json body;
        try {
            body = parseBody(request);
        } catch (const std::exception&) {
            body = nullptr;
        }
        const auto it = body.is_object() ? body.find("type") : body.end();
        if (!body.is_object() || (it != body.end() && !it->is_string())) {
            response.status = 400;
            reply = failure("Invalid JSON request body");
            return;
        }
        const std::string text = it == body.end() ? std::string() : it->get<std::string>();
        if (text.empty()) {
            response.status = 400;
            reply = failure("Missing 'type' field");
            return;
        }
        protocol::ProtocolTypeE type{};
        if (!restartType(text, type)) {
            response.status = 400;
            reply = failure("Unknown protocol type: " + text);
            return;
        }
        try {
            protocol::ProtocolProxyManager& manager = protocol::ProtocolProxyManager::instance();
            manager.stopService(type);
            if (manager.startService(type)) {
                reply = {{"success", true}, {"message", "Protocol '" + text + "' restarted successfully"}};
                return;
            }
            response.status = 500;
            reply = failure("Failed to start protocol '" + text + "'");
            std::string lastError;
            manager.withServiceConst(
                type, [&](const protocol::IProtocolService& service) { lastError = service.lastError().c_str(); });
            if (!lastError.empty()) {
                reply["last_error"] = lastError;
            }
        } catch (const std::exception& error) {
            LOG_ERROR("Exception caught on line {}: {}", __LINE__, error.what());
            response.status = 500;
            reply = failure(error.what());
        } catch (...) {
            LOG_ERROR("HTTP service error [{}] Unknown exception", __LINE__);
            response.status = 500;
            reply = failure("Unknown error");
        }
    });
}

void registerProtocolRoutes(Router& router)
{
    router.add(MethodE::Get, "/protocols", handleProtocolsGet);
    router.add(MethodE::Get, "/protocols/status", handleProtocolsStatus);
    router.add(MethodE::Post, "/protocols/restart", handleProtocolRestart);
    router.add(MethodE::Post, "/protocols/config", handleProtocolsConfigSet);
    router.add(MethodE::Post, "/protocols/developer", handleProtocolsDeveloperSet);
}

}  // namespace zarn::http
