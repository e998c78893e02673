#include "zarn/http/cp_config_endpoints.h"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/cp_config.h"
#include "zarn/cp/cp_status.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/http/cp_change.h"
#include "zarn/http/device_endpoint_frame.h"

namespace zarn::http {

namespace {

using nlohmann::json;
using stl::ErrorE;

// How a route refuses a missing or malformed identifier: with a warning, or without a trace.
enum class IdFormE { Logged, Silent };

// Keys of the service and developer layers that the registry's saved entry does not carry by
// itself: a write of them writes them into the entry, so that they survive a restart.
constexpr const char* kServiceKeysToSave[] = {"phase_count"};
constexpr const char* kDeveloperKeysToSave[] = {
    "phase_count", "serial_number", "firmware_version", "communication_type", "bus_address",
    "ip_address",  "port",          "test_mode"};

// The values of `keys` in the charge point's configuration as the registry holds it now.
template <size_t N>
json storedValues(cp::InternalId id, const char* const (&keys)[N])
{
    json values = json::object();
    cp::general::DeveloperConfig stored;
    if (cp::GeneralCPManager::instance().developerGetConfig(id, stored) == ErrorE::Ok) {
        const json serialized = stored.serialize();
        for (const char* key : keys) {
            const auto value = serialized.find(key);
            if (value != serialized.end()) {
                values[key] = *value;
            }
        }
    }
    return values;
}

// "internal_id" of the body; false, with the 400 reply set, when it is missing or no identifier.
bool readConfigId(const json& body, IdFormE form, long place, httplib::Response& response, json& reply,
                  cp::InternalId& id)
{
    const auto it = body.find("internal_id");
    if (it == body.end() || (form == IdFormE::Logged && it->is_null())) {
        if (form == IdFormE::Logged) {
            LOG_WARN("HTTP service error [{}] Missing or null internal_id", place);
        }
        replyStatus(response, reply, 400, kStatusInvalidArguments);
        return false;
    }
    const stl::Optional<cp::InternalId> parsed = readDeviceId(*it);
    if (!parsed.hasValue()) {
        if (form == IdFormE::Logged) {
            LOG_WARN("HTTP service error [{}] Invalid internal_id format", place);
        }
        replyStatus(response, reply, 400, kStatusInvalidArguments);
        return false;
    }
    id = *parsed;
    return true;
}

// A non-negative JSON integer: what the records' readers take as an unsigned value.
bool isUnsignedValue(const json& body, const char* key)
{
    const auto it = body.find(key);
    return it != body.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0));
}

// "evse_id" and "connector_id" of the charge point's saved entry, where it has them.
void addVendorKeys(cp::InternalId id, json& reply)
{
    const json vendor = cp::GeneralCPManager::instance().vendorConfigJsonGet(id);
    if (!vendor.is_object()) {
        return;
    }
    const auto evseId = vendor.find("id");
    if (evseId != vendor.end() && !evseId->is_null()) {
        reply["evse_id"] = *evseId;
    }
    const auto connector = vendor.find("connector_id");
    if (connector != vendor.end() && !connector->is_null()) {
        reply["connector_id"] = *connector;
    }
}

// A failed save of the configuration file is answered 500 general_error.
void replyIfSaveFailed(ErrorE saved, long place, httplib::Response& response, json& reply)
{
    if (saved != ErrorE::Ok) {
        logFailure(place, saved);
        replyStatus(response, reply, 500, kStatusGeneralError);
    }
}

using cp::GeneralCPManager;

// How a route reads one of the registry's records of a charge point.
template <typename Record>
using RecordReader = ErrorE (GeneralCPManager::*)(cp::InternalId, Record&) const;

// Serves the read of one record: the id from the body, the record from the registry (404 when it
// has none), its JSON with the id, then whatever `complete` adds beside it.
template <typename Record, typename Complete>
void serveRecordRead(const httplib::Request& request, httplib::Response& response, long place, IdFormE form,
                     RecordReader<Record> read, Complete complete)
{
    serveStatus(request, response, place, [&](json& reply) {
        const json body = parseBody(request);
        cp::InternalId id;
        if (!readConfigId(body, form, __LINE__, response, reply, id)) {
            return;
        }
        Record record;
        const ErrorE result = (GeneralCPManager::instance().*read)(id, record);
        if (result != ErrorE::Ok) {
            replyStatusFailure(response, reply, __LINE__, result, 404);
            return;
        }
        reply = record.serialize();
        reply["internal_id"] = id.value();
        complete(id, record, reply);
    });
}

template <typename Record>
void serveRecordRead(const httplib::Request& request, httplib::Response& response, long place, IdFormE form,
                     RecordReader<Record> read)
{
    serveRecordRead(request, response, place, form, read, [](cp::InternalId, const Record&, json&) {});
}

void serveUserRead(const httplib::Request& request, httplib::Response& response, long place, IdFormE form, bool general)
{
    serveRecordRead(request, response, place, form, &GeneralCPManager::userGetConfig,
                    [general](cp::InternalId id, const cp::general::UserConfig& record, json& reply) {
                        if (!general) {
                            return;
                        }
                        // Three phases are only what the charge point could take: on a supply of
                        // fewer phases it charges on one.
                        const stl::String& mode = record.charging_mode.get();
                        const bool onePhaseSupply = CurrentLimitManager::instance().getPhaseCount() <= 2;
                        reply["effective_charging_mode"] = mode == "3phase" && onePhaseSupply ? "1phase" : mode.c_str();
                        addVendorKeys(id, reply);
                    });
}

void serveUserWrite(const httplib::Request& request, httplib::Response& response, long place, IdFormE form)
{
    serveStatus(request, response, place, [&](json& reply) {
        const json body = parseBody(request);
        limitChargePointTexts(body);
        cp::InternalId id;
        if (!readConfigId(body, form, __LINE__, response, reply, id)) {
            return;
        }
        refuseOutOfRange(cp::general::UserConfig::keyOutOfRange(body));
        refuseMistyped(cp::general::UserConfig::keyMistyped(body));
        cp::general::UserConfig record;
        record.deserialize(body);
        stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        const ErrorE result = registry.userSetConfig(id, record);
        if (result != ErrorE::Ok) {
            replyStatusFailure(response, reply, __LINE__, result, 500);
            return;
        }
        // The registry wrote the saved entry with the stored keys; a write of the file that failed
        // is still pending.
        replyIfSaveFailed(ConfigManager::instance().saveIfDirty(), __LINE__, response, reply);
    });
}

void serveInfo(const httplib::Request& request, httplib::Response& response, long place, IdFormE form)
{
    serveRecordRead(request, response, place, form, &GeneralCPManager::userGetInfo);
}

void serveLiveStatus(const httplib::Request& request, httplib::Response& response, long place, IdFormE form)
{
    serveRecordRead(request, response, place, form, &GeneralCPManager::userGetStatus);
}

}  // namespace

void CPConfigEndpoints::handleUserCPConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveUserRead(request, response, __LINE__, IdFormE::Silent, false);
}

void CPConfigEndpoints::handleGeneralUserCPConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveUserRead(request, response, __LINE__, IdFormE::Logged, true);
}

void CPConfigEndpoints::handleUserCPConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveUserWrite(request, response, __LINE__, IdFormE::Silent);
}

void CPConfigEndpoints::handleGeneralUserCPConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveUserWrite(request, response, __LINE__, IdFormE::Logged);
}

void CPConfigEndpoints::handleServiceCPConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveRecordRead(request, response, __LINE__, IdFormE::Logged, &GeneralCPManager::serviceGetConfig);
}

void CPConfigEndpoints::handleServiceCPConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](json& reply) {
        const json body = parseBody(request);
        limitChargePointTexts(body);
        cp::InternalId id;
        if (!readConfigId(body, IdFormE::Logged, __LINE__, response, reply, id)) {
            return;
        }
        refuseOutOfRange(cp::general::ServiceConfig::keyOutOfRange(body));
        refuseMistyped(cp::general::ServiceConfig::keyMistyped(body));
        cp::general::ServiceConfig record;
        record.deserialize(body);

        stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
        const std::string clash = connectorClash(requestedConnector(body), id);
        if (!clash.empty()) {
            LOG_WARN("Service config-set rejected: {}", clash);
            replyStatus(response, reply, 409, kStatusInvalidArguments);
            reply["error"] = clash;
            return;
        }
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        cp::general::ServiceConfig stored;
        ErrorE result = registry.serviceGetConfig(id, stored);
        if (result == ErrorE::Ok) {
            // The whole layer is replaced, but the connector and the sync version are no
            // installer settings: a body without them keeps the stored ones.
            if (!isUnsignedValue(body, "connector_id")) {
                record.connector_id = stored.connector_id;
            }
            if (!isUnsignedValue(body, "sync_version")) {
                record.sync_version = stored.sync_version;
            }
            result = registry.serviceSetConfig(id, record);
        }
        if (result != ErrorE::Ok) {
            replyStatusFailure(response, reply, __LINE__, result, 500);
            return;
        }
        // The registry's save wrote the other service keys into the saved entry already.
        replyIfSaveFailed(persistEntryKeys(id, storedValues(id, kServiceKeysToSave)), __LINE__, response, reply);
    });
}

void CPConfigEndpoints::handleDeveloperCPConfigGet(const httplib::Request& request, httplib::Response& response)
{
    serveRecordRead(
        request, response, __LINE__, IdFormE::Logged, &GeneralCPManager::developerGetConfig,
        [](cp::InternalId id, const cp::general::DeveloperConfig&, json& reply) { addVendorKeys(id, reply); });
}

void CPConfigEndpoints::handleDeveloperCPConfigSet(const httplib::Request& request, httplib::Response& response)
{
    serveStatus(request, response, __LINE__, [&](json& reply) {
        const json body = parseBody(request);
        limitChargePointTexts(body);
        cp::InternalId id;
        if (!readConfigId(body, IdFormE::Logged, __LINE__, response, reply, id)) {
            return;
        }
        refuseOutOfRange(cp::general::DeveloperConfig::keyOutOfRange(body));
        stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
        const std::string clash = connectorClash(requestedConnector(body), id);
        if (!clash.empty()) {
            LOG_WARN("Developer config-set rejected: {}", clash);
            replyStatus(response, reply, 409, kStatusInvalidArguments);
            reply["error"] = clash;
            return;
        }
        cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
        cp::general::DeveloperConfig record;
        ErrorE result = registry.developerGetConfig(id, record);
        if (result != ErrorE::Ok) {
            LOG_WARN("HTTP service error [{}] CP not found: {}", __LINE__, stlErrorToString(result));
            replyStatus(response, reply, 404, kStatusNotFound);
            return;
        }
        record.deserialize(body);
        result = registry.developerSetConfig(id, record);
        if (result != ErrorE::Ok) {
            replyStatusFailure(response, reply, __LINE__, result, 500);
            return;
        }
        cp::simulator::SimulatorManager& simulator = cp::simulator::SimulatorManager::instance();
        if (simulator.exists(id)) {
            simulator.syncConfig(id);
        }
        // The registry's save wrote the user and service keys into the saved entry already.
        replyIfSaveFailed(persistEntryKeys(id, storedValues(id, kDeveloperKeysToSave)), __LINE__, response, reply);
    });
}

void CPConfigEndpoints::handleUserCPStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serveLiveStatus(request, response, __LINE__, IdFormE::Silent);
}

void CPConfigEndpoints::handleUserCPInfoGet(const httplib::Request& request, httplib::Response& response)
{
    serveInfo(request, response, __LINE__, IdFormE::Silent);
}

void CPConfigEndpoints::handleGeneralCPStatusGet(const httplib::Request& request, httplib::Response& response)
{
    serveLiveStatus(request, response, __LINE__, IdFormE::Logged);
}

void CPConfigEndpoints::handleGeneralCPInfoGet(const httplib::Request& request, httplib::Response& response)
{
    serveInfo(request, response, __LINE__, IdFormE::Logged);
}

void registerCPConfigRoutes(Router& router)
{
    router.add(MethodE::Post, "/user/cp/config", CPConfigEndpoints::handleUserCPConfigGet);
    router.add(MethodE::Post, "/user/cp/config/set", CPConfigEndpoints::handleUserCPConfigSet);
    router.add(MethodE::Post, "/user/cp/status", CPConfigEndpoints::handleUserCPStatusGet);
    router.add(MethodE::Post, "/user/cp/info", CPConfigEndpoints::handleUserCPInfoGet);
    router.add(MethodE::Post, "/general/user/cp/config", CPConfigEndpoints::handleGeneralUserCPConfigGet);
    router.add(MethodE::Post, "/general/user/cp/config/set", CPConfigEndpoints::handleGeneralUserCPConfigSet);
    router.add(MethodE::Post, "/general/service/cp/config", CPConfigEndpoints::handleServiceCPConfigGet);
    router.add(MethodE::Post, "/general/service/cp/config/set", CPConfigEndpoints::handleServiceCPConfigSet);
    router.add(MethodE::Post, "/general/developer/cp/config", CPConfigEndpoints::handleDeveloperCPConfigGet);
    router.add(MethodE::Post, "/general/developer/cp/config/set", CPConfigEndpoints::handleDeveloperCPConfigSet);
    router.add(MethodE::Post, "/general/cp/status", CPConfigEndpoints::handleGeneralCPStatusGet);
    router.add(MethodE::Post, "/general/cp/info", CPConfigEndpoints::handleGeneralCPInfoGet);
}

}  // namespace zarn::http
