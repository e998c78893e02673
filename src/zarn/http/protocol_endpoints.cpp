#include "zarn/http/protocol_endpoints.h"

#include <exception>
#include <string>

#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/http_utils.h"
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

}  // namespace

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
    router.add(MethodE::Get, "/protocols/status", handleProtocolsStatus);
    router.add(MethodE::Post, "/protocols/restart", handleProtocolRestart);
}

}  // namespace zarn::http
