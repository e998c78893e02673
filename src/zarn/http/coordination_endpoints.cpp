#include "zarn/http/coordination_endpoints.h"

#include <string>

#include "audit_logger.h"
#include "log/logging.h"
#include "zarn/coordination/display_sync_manager.h"
#include "zarn/coordination/group_current_limit_manager.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/coordination/topological_sync_data.h"
#include "zarn/http/http_utils.h"
#include "zarn/json_number.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_paths.h"

namespace zarn::http {

namespace {

using coordination::DisplaySyncManager;
using coordination::GroupCurrentLimitManager;
using coordination::StationCoordinationService;

void applyGroupFlags(const nlohmann::json& body, DeviceGroupConfig& group)
{
    const auto master = body.find("is_master");
    if (master != body.end() && master->is_boolean()) {
        group.is_master.set(master->get<bool>());
    }
    const auto discovery = body.find("discovery_enabled");
    if (discovery != body.end() && discovery->is_boolean()) {
        group.discovery_enabled.set(discovery->get<bool>());
    }
}

}  // namespace

void handleCoordinationStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply) {
            reply["coordination"] = StationCoordinationService::instance().getStatus();
            reply["display_sync"] = DisplaySyncManager::instance().getStatus();
        },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int) {
            LOG_WARN("Coordination status error: {}", what);
            reply["error"] = what;
            r.status = 500;
        });
}

void handleCoordinationConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [&request](nlohmann::json& reply) {
            const nlohmann::json body = readObjectBody(request);
            const DeviceGroupConfig group = DeviceManager::instance().updateGroupConfig(
                [&body](DeviceGroupConfig& held) { applyGroupFlags(body, held); });
            StationCoordinationService::instance().updateConfig(group.topological_group_id.get(),
                                                                group.energy_group_id.get(), group.is_master.get(),
                                                                group.discovery_enabled.get());
            reply = {{"success", true}, {"config", group.serialize()}};
        },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int status) {
            LOG_WARN(status == 400 ? "Coordination config parse error: {}" : "Coordination config error: {}", what);
            reply = {{"success", false}, {"error", what}};
            r.status = status;
        });
}

void handleCoordinationStart(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply) {
            StationCoordinationService& coordination = StationCoordinationService::instance();
            if (coordination.running()) {
                reply["success"] = true;
                reply["message"] = "Coordination service already running";
            } else {
                // Every start that finds the worker stopped wires what the boot wires, from the
                // group settings held now, and refreshes the process's one sync session manager.
                coordination::wireCoordinationStart(coordination, stl::String(paths::mediaDir().c_str()));
                const bool ok = coordination.start();
                reply["success"] = ok;
                reply["message"] = ok ? "Coordination service started" : "Failed to start coordination service";
            }
            reply["running"] = coordination.running();
        },
        [](nlohmann::json& reply, httplib::Response&, const char* what, int) {
            LOG_WARN("Coordination start error: {}", what);
            reply = {{"success", false}, {"message", what}};
        });
}

void handleCoordinationStop(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply) {
            StationCoordinationService& coordination = StationCoordinationService::instance();
            coordination.stop();
            reply = {
                {"success", true}, {"message", "Coordination service stopped"}, {"running", coordination.running()}};
        },
        [](nlohmann::json& reply, httplib::Response&, const char* what, int) {
            LOG_WARN("Coordination stop error [{}]", what);
            reply = {{"success", false}, {"message", "Failed to stop coordination service"}};
        });
}

void handleCoordinationKeySet(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [&request, &response](nlohmann::json& reply) {
            const nlohmann::json body = readObjectBody(request);
            StationCoordinationService& coordination = StationCoordinationService::instance();
            std::string error;
            const auto seed = body.find("seed");
            const auto remove = body.find("remove");
            bool ok = false;
            if (seed != body.end() && remove == body.end()) {
                if (seed->is_string()) {
                    ok = coordination.setGroupKey(seed->get_ref<const std::string&>(), error);
                } else {
                    error = "seed must be 64 lowercase hexadecimal digits";
                }
            } else if (remove != body.end() && seed == body.end() && remove->is_boolean() && remove->get<bool>()) {
                ok = coordination.removeGroupKey(error);
            } else {
                error = "give either \"seed\" or \"remove\": true";
            }
            if (!ok) {
                reply = {{"success", false}, {"error", error}};
                response.status = 400;
                return;
            }
            const std::string keyId(coordination.authKeyId().c_str());
            reply = {{"success", true}, {"auth_key_id", keyId}};
            const auto audit = security::AuditLogger::instance().logger();
            if (audit) {
                if (keyId.empty()) {
                    audit->info("Coordination group key removed");
                } else {
                    audit->info("Coordination group key set: key id {}", keyId);
                }
            }
            LOG_INFO("Coordination group key {}", keyId.empty() ? std::string("removed") : "set: " + keyId);
        },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int status) {
            LOG_WARN("Coordination key error: {}", what);
            reply = {{"success", false}, {"error", what}};
            r.status = status;
        });
}

void handleGroupLimitStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response, [](nlohmann::json& reply) { reply = GroupCurrentLimitManager::instance().getStatus(); },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int) {
            LOG_WARN("Group limit status error: {}", what);
            reply = {{"error", what}};
            r.status = 500;
        });
}

void handleGroupLimitElectionGet(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply) { reply = GroupCurrentLimitManager::instance().getElectionStatus(); },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int) {
            LOG_WARN("Group limit election status error: {}", what);
            reply = {{"error", what}};
            r.status = 500;
        });
}

constexpr number::FieldRule kGroupLimitNumbers[] = {
    {nullptr, "priority", number::FieldE::Unsigned32, true},
};

void handleGroupLimitEnable(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [&request, &response](nlohmann::json& reply) {
            const nlohmann::json body = readObjectBody(request);
            // A priority beyond 32 bits would wrap to another (lower: earlier served) one.
            const std::string outside = number::firstOutsideField(body, kGroupLimitNumbers);
            if (!outside.empty()) {
                LOG_WARN("Group limit enable refused: number out of range for key {}", outside);
                reply = {{"success", false},
                         {"error", "number out of range for key " + outside},
                         {"key", outside},
                         {"status", "invalid_arguments"}};
                response.status = 400;
                return;
            }
            uint32_t priority = 100;
            const auto given = body.find("priority");
            if (given != body.end() && given->is_number_unsigned()) {
                priority = static_cast<uint32_t>(given->get<uint64_t>());
            }
            std::string error;
            if (GroupCurrentLimitManager::instance().enable(priority, error)) {
                reply = {{"success", true}, {"message", "Group current limit enabled"}, {"priority", priority}};
            } else {
                reply = {{"success", false}, {"message", "Failed to enable group current limit"}};
                response.status = 500;
            }
        },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int status) {
            LOG_WARN("Group limit enable error: {}", what);
            reply = {{"success", false}, {"error", what}};
            r.status = status;
        });
}

void handleGroupLimitDisable(const httplib::Request& request, httplib::Response& response)
{
    serveJsonWith(
        request, response,
        [](nlohmann::json& reply) {
            GroupCurrentLimitManager::instance().disable();
            reply = {{"success", true}, {"message", "Group current limit disabled"}};
        },
        [](nlohmann::json& reply, httplib::Response& r, const char* what, int) {
            LOG_WARN("Group limit disable error: {}", what);
            reply = {{"success", false}, {"error", what}};
            r.status = 500;
        });
}

void registerCoordinationRoutes(Router& router)
{
    router.add(MethodE::Get, "/coordination/status", handleCoordinationStatusGet);
    router.add(MethodE::Post, "/coordination/config", handleCoordinationConfigSet);
    router.add(MethodE::Post, "/coordination/start", handleCoordinationStart);
    router.add(MethodE::Post, "/coordination/stop", handleCoordinationStop);
    router.add(MethodE::Post, "/coordination/key", handleCoordinationKeySet);
}

void registerGroupLimitRoutes(Router& router)
{
    router.add(MethodE::Get, "/coordination/group-limit/status", handleGroupLimitStatusGet);
    router.add(MethodE::Post, "/coordination/group-limit/enable", handleGroupLimitEnable);
    router.add(MethodE::Post, "/coordination/group-limit/disable", handleGroupLimitDisable);
    router.add(MethodE::Get, "/coordination/group-limit/election", handleGroupLimitElectionGet);
}

}  // namespace zarn::http
