#include "zarn/http/cloud_endpoints.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/http/http_utils.h"
#include "zarn_service.h"

namespace zarn::http {

namespace {

constexpr const char* kSection = "cloud_stream";
constexpr const char* kEnabled = "enabled";
constexpr const char* kApiKey = "zarn_info_communication";

// The stored switch: on unless "enabled" holds false.
bool storedSwitch()
{
    const auto section = ConfigManager::instance().lockSectionConst(kSection);
    const auto it = section->find(kEnabled);
    return it == section->end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

void handleCloudConnectionStatus(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        reply = {{"status", network::ZARNService::cloudConnectionStatusString()},
                 {"running", network::ZARNService::isCloudServiceRunning()}};
    });
}

void handleCloudServiceStart(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        if (network::ZARNService::startCloudService()) {
            reply = {{"success", true}, {"message", "Cloud service started"}};
        } else {
            reply = {{"success", false}, {"message", "Failed to start cloud service"}};
            response.status = 500;
        }
    });
}

void handleCloudServiceStop(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        network::ZARNService::stopCloudService();
        reply = {{"success", true}, {"message", "Cloud service stopped"}};
    });
}

void handleCloudConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) { reply = {{kApiKey, storedSwitch()}}; });
}

void handleCloudConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveJson(request, response, __LINE__, [&](nlohmann::json& reply) {
        bool flag = true;
        try {
            const nlohmann::json body = parseBody(request);
            const auto it = body.find(kApiKey);
            if (it != body.end()) {
                flag = it->get<bool>();
            }
        } catch (const std::exception& e) {
            reply = {{"success", false}, {"error", e.what()}};
            response.status = 500;
            return;
        }
        ConfigManager& config = ConfigManager::instance();
        nlohmann::json previous;
        {
            auto section = config.lockSection(kSection);
            const auto it = section->find(kEnabled);
            if (it != section->end()) {
                previous = *it;
            }
            (*section)[kEnabled] = flag;
        }
        if (config.save() != stl::ErrorE::Ok) {
            // The switch stays as it was, in memory as on disk.
            {
                auto section = config.lockSection(kSection);
                if (previous.is_null()) {
                    section->erase(kEnabled);
                } else {
                    (*section)[kEnabled] = previous;
                }
            }
            LOG_ERROR("Failed to save the cloud link switch");
            reply = {{"success", false}, {"error", "Failed to save configuration"}};
            response.status = 500;
            return;
        }
        network::ZARNService::stopCloudService();
        if (flag) {
            network::ZARNService::startCloudService();
        }
        reply = {{"success", true}, {kApiKey, flag}};
    });
}

void registerCloudRoutes(Router& router)
{
    router.add(MethodE::Get, "/cloud/status", handleCloudConnectionStatus);
    router.add(MethodE::Post, "/cloud/start", handleCloudServiceStart);
    router.add(MethodE::Post, "/cloud/stop", handleCloudServiceStop);
    router.add(MethodE::Get, "/cloud/config", handleCloudConfigGet);
    router.add(MethodE::Post, "/cloud/config", handleCloudConfigSet);
}

}  // namespace zarn::http
