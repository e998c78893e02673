#include "zarn/http/ocpp_endpoints.h"

#include <exception>
#include <string>

#include "zarn/http/http_utils.h"
#include "zarn/protocol/ocpp_service_manager.h"
#include "zarn/protocol/ocpp_version.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::http {

namespace {

constexpr long kDefaultTestTimeoutMs = 10000;

nlohmann::json failure(const std::string& message)
{
    return {{"success", false}, {"message", message}};
}

// The "version" of an optional body; "1.6" when there is no body, it does not parse, is not an
// object or holds no text "version". A bad body is never reported.
std::string optionalBodyVersion(const httplib::Request& request)
{
    if (request.body.empty()) {
        return protocol::kDefaultOcppVersion;
    }
    try {
        const nlohmann::json body = readJsonBody(request);
        const auto version = body.is_object() ? body.find("version") : body.end();
        if (version != body.end() && version->is_string()) {
            return version->get<std::string>();
        }
    } catch (...) {
    }
    return protocol::kDefaultOcppVersion;
}

// A member of the given JSON type, or `fallback`.
std::string textMember(const nlohmann::json& body, const char* key, const char* fallback)
{
    const auto value = body.find(key);
    return value != body.end() && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

void reply(const httplib::Request& request, httplib::Response& response, const nlohmann::json& body)
{
    printRequestEnd(request);
    setJsonReply(response, body);
}

}  // namespace

void handleOcppTest(const httplib::Request& request, httplib::Response& response)
{
    printRequest(request);
    nlohmann::json result;
    try {
        const nlohmann::json body = readObjectBody(request);
        const std::string serverUrl = textMember(body, "server_url", "");
        const std::string stationId = textMember(body, "station_id", "");
        const std::string version = textMember(body, "version", protocol::kDefaultOcppVersion);
        const auto timeout = body.find("timeout");
        const uint32_t timeoutMs =
            timeout != body.end() && timeout->is_number() ? toUInt32(*timeout) : uint32_t{kDefaultTestTimeoutMs};
        result = protocol::ProtocolProxyManager::instance().testConnection(protocol::ocppTypeForVersion(version),
                                                                           stl::String(serverUrl.c_str()),
                                                                           stl::String(stationId.c_str()), timeoutMs);
        result["version"] = version;
    } catch (const BadBody& error) {
        LOG_ERROR("Exception caught on line {}: {}", __LINE__, error.what());
        response.status = 400;
        result = failure("Invalid request format");
    } catch (const nlohmann::json::exception& error) {
        LOG_ERROR("Exception caught on line {}: {}", __LINE__, error.what());
        response.status = 400;
        result = failure("Invalid request format");
    } catch (const std::exception& error) {
        LOG_ERROR("Exception caught on line {}: {}", __LINE__, error.what());
        response.status = 500;
        result = failure(error.what());
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", __LINE__);
        response.status = 500;
        result = failure("Unknown error");
    }
    reply(request, response, result);
}

void handleOcppStart(const httplib::Request& request, httplib::Response& response)
{
    printRequest(request);
    const std::string version = optionalBodyVersion(request);
    if (protocol::ProtocolProxyManager::instance().startService(protocol::ocppTypeForVersion(version))) {
        reply(request, response, {{"success", true}, {"message", "OCPP service started"}, {"version", version}});
        return;
    }
    response.status = 500;
    reply(request, response, {{"success", false}, {"message", "Failed to start OCPP service"}, {"version", version}});
}

void handleOcppStop(const httplib::Request& request, httplib::Response& response)
{
    printRequest(request);
    const std::string version = optionalBodyVersion(request);
    protocol::ProtocolProxyManager::instance().stopService(protocol::ocppTypeForVersion(version));
    reply(request, response, {{"success", true}, {"message", "OCPP service stopped"}, {"version", version}});
}

void handleOcppStatus(const httplib::Request& request, httplib::Response& response)
{
    printRequest(request);
    const std::string version =
        request.has_param("version") ? request.get_param_value("version") : std::string(protocol::kDefaultOcppVersion);
    const OcppServiceManager facade;
    const protocol::ProtocolConnectionStatusE status = facade.connectionStatus(version);
    reply(request, response,
          {{"running", facade.running(version)},
           {"connection_status", protocol::protocolConnectionStatusToString(status)},
           {"connected", status == protocol::ProtocolConnectionStatusE::Connected},
           {"version", version}});
}

void registerOcppRoutes(Router& router)
{
    router.add(MethodE::Post, "/ocpp/test", handleOcppTest);
    router.add(MethodE::Post, "/ocpp/start", handleOcppStart);
    router.add(MethodE::Post, "/ocpp/stop", handleOcppStop);
    router.add(MethodE::Get, "/ocpp/status", handleOcppStatus);
}

}  // namespace zarn::http
