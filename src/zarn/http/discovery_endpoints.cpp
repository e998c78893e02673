#include "zarn/http/discovery_endpoints.h"

#include <exception>
#include <string>

#include "log/logging.h"
#include "zarn/http/http_utils.h"
#include "zarn_discovery_client.h"
#include "zarn_discovery_server.h"
#include "zarn_service.h"

namespace zarn::http {

namespace {

// The handler's body between the banners; the reply is set whatever happens inside.
template <typename Body>
void serve(const httplib::Request& request, httplib::Response& response, Body&& body)
{
    printRequest(request);
    nlohmann::json reply = nlohmann::json::object();
    body(reply);
    printRequestEnd(request);
    setJsonReply(response, reply);
}

// Start of one of the two workers: "already running", started or failed, and the state after.
template <typename Worker, typename Start>
void startWorker(nlohmann::json& reply, Worker& worker, Start&& start, const char* what, long line)
{
    try {
        if (worker.running()) {
            reply["success"] = true;
            reply["message"] = std::string("Discovery ") + what + " already running";
        } else {
            const bool ok = start();
            reply["success"] = ok;
            reply["message"] =
                ok ? std::string("Discovery ") + what + " started" : std::string("Failed to start discovery ") + what;
        }
        reply["running"] = worker.running();
    } catch (const std::exception& error) {
        LOG_WARN("Discovery {} start error: {}", what, error.what());
        reply = {{"success", false}, {"message", error.what()}};
    } catch (...) {
        LOG_WARN("Discovery {} start error [{}]", what, line);
        reply = {{"success", false}, {"message", "Unknown error"}};
    }
}

template <typename Worker>
void stopWorker(nlohmann::json& reply, Worker& worker, const char* what, long line)
{
    try {
        worker.stop();
        reply = {{"success", true},
                 {"message", std::string("Discovery ") + what + " stopped"},
                 {"running", worker.running()}};
    } catch (...) {
        LOG_WARN("Discovery {} stop error [{}]", what, line);
        reply = {{"success", false}, {"message", std::string("Failed to stop discovery ") + what}};
    }
}

}  // namespace

void handleDiscoveryGet(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response, [](nlohmann::json& reply) {
        try {
            reply["results"] = ZARNDiscoveryServer::instance().getSerializedResult();
        } catch (...) {
            LOG_WARN("Discovery server error [{}]", __LINE__);
            reply["results"] = nlohmann::json::array();
        }
    });
}

void handleDiscoveryStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response, [](nlohmann::json& reply) {
        try {
            ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
            nlohmann::json status = nlohmann::json::object();
            status["running"] = server.running();
            status["messages_received"] = server.getMessagesReceived();
            status["devices_online"] = server.getOnlineCount();
            status["devices_total"] = server.getDeviceCount();
            status["last_error"] = server.lastError();
            reply["server"] = status;
            ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
            reply["client"] = {{"running", client.running()}, {"messages_sent", client.getMessagesSent()}};
        } catch (...) {
            LOG_WARN("Discovery status error [{}]", __LINE__);
            reply["error"] = "Failed to get discovery status";
        }
    });
}

void handleDiscoveryServerStart(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response, [](nlohmann::json& reply) {
        ZARNDiscoveryServer& server = ZARNDiscoveryServer::instance();
        startWorker(
            reply, server, [&server] { return server.start(); }, "server", __LINE__);
    });
}

void handleDiscoveryServerStop(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response,
          [](nlohmann::json& reply) { stopWorker(reply, ZARNDiscoveryServer::instance(), "server", __LINE__); });
}

void handleDiscoveryClientStart(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response, [](nlohmann::json& reply) {
        ZARNDiscoveryClient& client = ZARNDiscoveryClient::instance();
        startWorker(
            reply, client,
            [&client] {
                return client.start(
                    stl::timer::Countdown(stl::time::Sec(zarn::network::ZARNService::kDiscoveryAnnounceSec)));
            },
            "client", __LINE__);
    });
}

void handleDiscoveryClientStop(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response,
          [](nlohmann::json& reply) { stopWorker(reply, ZARNDiscoveryClient::instance(), "client", __LINE__); });
}

void handleDiscoveryClear(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response, [](nlohmann::json& reply) {
        try {
            ZARNDiscoveryServer::instance().clearResults();
            reply = {{"success", true}, {"message", "Discovery results cleared"}};
        } catch (...) {
            LOG_WARN("Discovery clear error [{}]", __LINE__);
            reply = {{"success", false}, {"message", "Failed to clear discovery results"}};
        }
    });
}

void handleDiscoveryRemoveDevice(const httplib::Request& request, httplib::Response& response)
{
    serve(request, response, [&request, &response](nlohmann::json& reply) {
        try {
            const nlohmann::json body = readJsonBody(request);
            if (!body.is_object() || !body.contains("serial_number")) {
                reply = {{"success", false}, {"message", "Missing serial_number parameter"}};
                response.status = 400;
                return;
            }
            const std::string serial = body.at("serial_number").get<std::string>();
            if (ZARNDiscoveryServer::instance().removeDevice(serial)) {
                reply = {{"success", true}, {"message", "Device removed"}};
            } else {
                reply = {{"success", false}, {"message", "Device not found"}};
                response.status = 404;
            }
        } catch (const nlohmann::json::exception& error) {
            LOG_WARN("Discovery remove device JSON error: {}", error.what());
            reply = {{"success", false}, {"message", "Invalid JSON"}};
            response.status = 400;
        } catch (const BadBody& error) {
            LOG_WARN("Discovery remove device JSON error: {}", error.what());
            reply = {{"success", false}, {"message", "Invalid JSON"}};
            response.status = 400;
        } catch (...) {
            LOG_WARN("Discovery remove device error [{}]", __LINE__);
            reply = {{"success", false}, {"message", "Unknown error"}};
            response.status = 500;
        }
    });
}

void registerDiscoveryRoutes(Router& router)
{
    router.add(MethodE::Get, "/discovery", handleDiscoveryGet);
    router.add(MethodE::Get, "/discovery/status", handleDiscoveryStatusGet);
    router.add(MethodE::Post, "/discovery/server/start", handleDiscoveryServerStart);
    router.add(MethodE::Post, "/discovery/server/stop", handleDiscoveryServerStop);
    router.add(MethodE::Post, "/discovery/client/start", handleDiscoveryClientStart);
    router.add(MethodE::Post, "/discovery/client/stop", handleDiscoveryClientStop);
    router.add(MethodE::Post, "/discovery/clear", handleDiscoveryClear);
    router.add(MethodE::Post, "/discovery/remove", handleDiscoveryRemoveDevice);
}

}  // namespace zarn::http
