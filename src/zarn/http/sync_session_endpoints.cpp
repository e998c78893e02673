#include "zarn/http/sync_session_endpoints.h"

#include <string>
#include <vector>

#include "log/logging.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/coordination/sync_session_manager.h"
#include "zarn/http/http_utils.h"
#include "zarn/json_number.h"

namespace zarn::http {

namespace {

using coordination::SyncDataTypeE;

constexpr uint32_t kDefaultTimeoutSec = 60;
constexpr uint32_t kMaxTimeoutSec = 3600;  // bounds how long one station can hold the worker

std::string text(const stl::String& value)
{
    return std::string(value.c_str(), value.length());
}

nlohmann::json roundReply(const coordination::SyncBroadcastResult& result)
{
    nlohmann::json stations = nlohmann::json::array();
    for (const coordination::StationSyncResult& station : result.station_results) {
        nlohmann::json one = {{"station_ip", text(station.station_ip)},
                              {"success", station.success},
                              {"items_synced", station.items_synced},
                              {"files_synced", station.files_synced},
                              {"bytes_sent", station.bytes_sent}};
        if (!station.error.empty()) {
            one["error"] = text(station.error);
        }
        stations.push_back(std::move(one));
    }
    nlohmann::json reply = {{"success", result.success},
                            {"stations_synced", result.stations_synced},
                            {"stations_failed", result.stations_failed},
                            {"station_results", std::move(stations)}};
    if (!result.error.empty()) {
        reply["error"] = text(result.error);
    }
    return reply;
}

void fail(httplib::Response& response, int status, const std::string& error)
{
    response.status = status;
    setJsonReply(response, nlohmann::json{{"success", false}, {"error", error}});
}

}  // namespace

void handleTopologicalSyncBroadcast(const httplib::Request& request, httplib::Response& response)
{
    printRequest(request);
    try {
        const nlohmann::json body = readObjectBody(request);
        const auto kinds = body.find("data_types");
        if (kinds == body.end() || !kinds->is_array()) {
            fail(response, 400, "Missing 'data_types' field (must be a non-empty array of strings)");
            printRequestEnd(request);
            return;
        }
        std::vector<SyncDataTypeE> dataTypes;
        for (const nlohmann::json& kind : *kinds) {
            if (kind.is_string()) {
                const SyncDataTypeE type =
                    coordination::stringToSyncDataType(stl::String(kind.get_ref<const std::string&>().c_str()));
                if (type != SyncDataTypeE::NONE) {
                    dataTypes.push_back(type);
                }
            }
        }
        bool includeFiles = true;
        const auto files = body.find("include_files");
        if (files != body.end() && files->is_boolean()) {
            includeFiles = files->get<bool>();
        }
        uint32_t timeoutSec = kDefaultTimeoutSec;
        const auto timeout = body.find("timeout_per_station_sec");
        if (timeout != body.end() && timeout->is_number()) {
            int64_t seconds = 0;
            if (!number::truncate(timeout->get<double>(), seconds) || seconds < 1 || seconds > kMaxTimeoutSec) {
                fail(response, 400, "timeout_per_station_sec must be between 1 and 3600");
                printRequestEnd(request);
                return;
            }
            timeoutSec = static_cast<uint32_t>(seconds);
        }
        if (dataTypes.empty()) {
            fail(response, 400, "No valid data types specified");
            printRequestEnd(request);
            return;
        }
        coordination::SyncSessionManager* manager =
            coordination::StationCoordinationService::instance().syncSessionManager();
        if (manager == nullptr) {
            fail(response, 503, "Sync session manager not available \xE2\x80\x94 start coordination service first");
            printRequestEnd(request);
            return;
        }
        const coordination::SyncBroadcastResult result =
            manager->broadcastToGroup(dataTypes, includeFiles, timeoutSec * 1000U);
        setJsonReply(response, roundReply(result));
    } catch (const BadBody& e) {
        LOG_WARN("Topological sync broadcast parse error: {}", e.what());
        fail(response, 400, e.what());
    } catch (const nlohmann::json::exception& e) {
        LOG_WARN("Topological sync broadcast parse error: {}", e.what());
        fail(response, 400, e.what());
    } catch (...) {
        LOG_WARN("Topological sync broadcast error [{}]", __LINE__);
        fail(response, 500, "Unknown error");
    }
    printRequestEnd(request);
}

void registerSyncSessionRoutes(Router& router)
{
    router.add(MethodE::Post, "/topological-sync/broadcast", handleTopologicalSyncBroadcast);
}

}  // namespace zarn::http
