#include "zarn/http/topological_sync_endpoints.h"

#include <string>
#include <vector>

#include "log/logging.h"
#include "zarn/coordination/display_sync_manager.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/coordination/sync_session_manager.h"
#include "zarn/coordination/topological_sync_manager.h"
#include "zarn/http/http_utils.h"

namespace zarn::http {

namespace {

using coordination::DisplaySyncManager;
using coordination::StationCoordinationService;
using coordination::SyncDataTypeE;
using coordination::TopologicalGroupSyncManager;

// The known kinds of a "data_types" array, in order with repeats; elements that are not texts
// and unknown names are skipped.
std::vector<SyncDataTypeE> kindsOf(const nlohmann::json& body)
{
    std::vector<SyncDataTypeE> kinds;
    const auto list = body.find("data_types");
    if (list == body.end() || !list->is_array()) {
        return kinds;
    }
    for (const nlohmann::json& element : *list) {
        if (!element.is_string()) {
            continue;
        }
        const std::string& name = element.get_ref<const std::string&>();
        const SyncDataTypeE kind = coordination::stringToSyncDataType(stl::String(name.c_str(), name.size()));
        if (kind != SyncDataTypeE::NONE) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

// A route's failure as {"success": false, <key>: text} with the status and the route's log line.
auto failWith(const char* key, const char* parseLog, const char* otherLog)
{
    return [key, parseLog, otherLog](nlohmann::json& reply, httplib::Response& response, const char* what, int status) {
        LOG_WARN(status == 400 ? parseLog : otherLog, what);
        reply = {{"success", false}, {key, what}};
        response.status = status;
    };
}

}  // namespace

void handleTopologicalSyncStatus(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply, httplib::Response&) {
            reply = TopologicalGroupSyncManager::instance().getStatus();
            // The sessions' part exists from the first coordination start on.
            const coordination::SyncSessionManager* sessions = coordination::SyncSessionManager::processManager();
            if (sessions != nullptr) {
                reply["active_session"] = sessions->getStatus().serialize();
            }
        },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int) {
            LOG_WARN("Topological sync status error: {}", what);
            reply["error"] = what;
            r.status = 500;
        });
}

void handleTopologicalSyncBroadcastAll(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply, httplib::Response&) {
            TopologicalGroupSyncManager::instance().broadcastAllData();
            reply = {{"success", true}, {"message", "Broadcast all data initiated"}};
        },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int) {
            LOG_WARN("Topological sync broadcast all error: {}", what);
            reply = {{"success", false}, {"message", what}};
            r.status = 500;
        });
}

void handleTopologicalSyncRequest(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [&request](nlohmann::json& reply, httplib::Response&) {
            const nlohmann::json body = readObjectBody(request);
            const std::vector<SyncDataTypeE> kinds = kindsOf(body);
            bool full = true;
            const auto given = body.find("full_sync");
            if (given != body.end() && given->is_boolean()) {
                full = given->get<bool>();
            }
            TopologicalGroupSyncManager& manager = TopologicalGroupSyncManager::instance();
            if (kinds.empty()) {
                manager.requestFullSync();
                reply = {{"success", true}, {"message", "Full sync request sent"}};
            } else {
                manager.requestSync(kinds, full);
                reply = {{"success", true}, {"message", "Sync request sent"}};
            }
        },
        failWith("message", "Topological sync request parse error: {}", "Topological sync request error: {}"));
}

void handleTopologicalSyncEnable(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [&request](nlohmann::json& reply, httplib::Response& r) {
            const nlohmann::json body = readObjectBody(request);
            const auto type = body.find("data_type");
            const auto enabled = body.find("enabled");
            if (type == body.end() || !type->is_string() || enabled == body.end() || !enabled->is_boolean()) {
                reply = {{"success", false}, {"message", "Missing 'data_type' or 'enabled' field"}};
                r.status = 400;
                return;
            }
            const std::string& name = type->get_ref<const std::string&>();
            const SyncDataTypeE kind = coordination::stringToSyncDataType(stl::String(name.c_str(), name.size()));
            if (kind == SyncDataTypeE::NONE) {
                reply = {{"success", false}, {"message", "Invalid data type"}};
                r.status = 400;
                return;
            }
            const bool on = enabled->get<bool>();
            TopologicalGroupSyncManager::instance().setSyncEnabled(kind, on);
            reply = {{"success", true}, {"data_type", coordination::syncDataTypeToString(kind)}, {"enabled", on}};
        },
        failWith("message", "Topological sync enable parse error: {}", "Topological sync enable error: {}"));
}

void handleDisplaySyncStatus(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply, httplib::Response&) { reply = DisplaySyncManager::instance().getStatus(); },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int) {
            LOG_WARN("Display sync status error: {}", what);
            reply = {{"error", what}};
            r.status = 500;
        });
}

void handleDisplaySyncTrigger(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply, httplib::Response& r) {
            StationCoordinationService& coordination = StationCoordinationService::instance();
            if (!coordination.running()) {
                reply = {{"success", false}, {"message", "Coordination service not running"}};
                r.status = 400;
                return;
            }
            DisplaySyncManager& display = DisplaySyncManager::instance();
            coordination.broadcastDisplayStateUpdate(display.createBroadcastMessage());
            display.markSynced();
            reply = {{"success", true}, {"message", "Display sync triggered"}};
        },
        [](nlohmann::json& reply, httplib::Response&, const char* what, int) {
            LOG_WARN("Display sync error: {}", what);
            reply = {{"success", false}, {"message", what}};
        });
}

void handleDisplaySyncEnable(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [&request](nlohmann::json& reply, httplib::Response& r) {
            const nlohmann::json body = readObjectBody(request);
            const auto enabled = body.find("enabled");
            if (enabled == body.end() || !enabled->is_boolean()) {
                reply = {{"success", false}, {"message", "Missing 'enabled' field"}};
                r.status = 400;
                return;
            }
            DisplaySyncManager& display = DisplaySyncManager::instance();
            display.setSyncEnabled(enabled->get<bool>());
            reply = {{"success", true}, {"enabled", display.isSyncEnabled()}};
        },
        failWith("message", "Display sync enable parse error: {}", "Display sync enable error: {}"));
}

void registerTopologicalSyncRoutes(Router& router)
{
    router.add(MethodE::Get, "/topological-sync/status", handleTopologicalSyncStatus);
    router.add(MethodE::Post, "/topological-sync/broadcast-all", handleTopologicalSyncBroadcastAll);
    router.add(MethodE::Post, "/topological-sync/request", handleTopologicalSyncRequest);
    router.add(MethodE::Post, "/topological-sync/enable", handleTopologicalSyncEnable);
    router.add(MethodE::Get, "/display-sync/status", handleDisplaySyncStatus);
    router.add(MethodE::Post, "/display-sync/trigger", handleDisplaySyncTrigger);
    router.add(MethodE::Post, "/display-sync/enable", handleDisplaySyncEnable);
}

}  // namespace zarn::http
