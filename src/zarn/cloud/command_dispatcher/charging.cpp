// "authorize_charging_point", "deauthorize_charging_point", "pause_charging_point" and
// "resume_charging_point".
#include <string>

#include "handlers.h"
#include "log/logging.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/error_status.h"

namespace zarn::cloud::detail {

namespace {

using cp::common::AuthorizedByE;

struct ChargingCommand {
    const char* name;
    const char* argsLog;
    const char* tokenLog;
};

constexpr ChargingCommand kAuthorize{"authorize_charging_point", "Charging auth command does not contain args",
                                     "Charging auth command does not contain token"};
constexpr ChargingCommand kDeauthorize{"deauthorize_charging_point", "Charging deauth command does not contain args",
                                       "Charging deauth command does not contain token"};
constexpr ChargingCommand kPause{"pause_charging_point", "Charging pause command does not contain args",
                                 "Charging pause command does not contain token"};
constexpr ChargingCommand kResume{"resume_charging_point", "Charging resume command does not contain args",
                                  "Charging resume command does not contain token"};

// The common first steps: the "args" object and the token; null after the reply.
const json* readArgsAndToken(CloudStreamComAdapter& adapter, const json& request, const ChargingCommand& command,
                             stl::String& token)
{
    logProcessing(command.name, request);
    const json* args = requireArgs(adapter, request, command.name, command.argsLog);
    if (args == nullptr) {
        return nullptr;
    }
    const json* value = member(*args, "token");
    if (value == nullptr) {
        replyMissing(adapter, std::string(command.name) + "/args.token", command.tokenLog);
        return nullptr;
    }
    token = stl::String(value->get<std::string>().c_str());  // a token that is no text throws
    return args;
}

// The cloud's numbering of the authorization sources.
AuthorizedByE sourceFromCloud(int64_t number)
{
    switch (number) {
    case 1:
        return AuthorizedByE::NotCharging;
    case 2:
        return AuthorizedByE::RFID;
    case 3:
    case 7:
        return AuthorizedByE::Remote;
    case 4:
    case 8:
        return AuthorizedByE::Auto;
    case 5:
        return AuthorizedByE::OCPP;
    case 6:
        return AuthorizedByE::Timer;
    default:
        return AuthorizedByE::Unknown;
    }
}

// The session overrides the request carries with their accepted types; true when one was taken.
bool readOverrides(const json& args, cp::SessionOverrides& overrides)
{
    bool taken = false;
    const auto takeFloat = [&](const char* key, stl::Optional<float>& field) {
        if (const json* value = member(args, key)) {
            field = readFloat(*value);
            taken = taken || field.hasValue();
        }
    };
    const auto takeSeconds = [&](const char* key, stl::Optional<uint32_t>& field) {
        if (const json* value = member(args, key)) {
            field = readUnsigned32(*value);
            taken = taken || field.hasValue();
        }
    };
    if (const json* value = member(args, "max_session_energy_wh")) {
        overrides.maxSessionEnergyWh = readUnsigned64(*value);
        taken = taken || overrides.maxSessionEnergyWh.hasValue();
    }
    cp::RegisteredCP::SessionPricing& pricing = overrides.pricing;
    takeFloat("price_per_kwh", pricing.price_per_kwh);
    takeFloat("fee_per_session", pricing.fee_per_session);
    if (const json* value = member(args, "fee_currency")) {
        const stl::Optional<std::string> text = readString(*value);
        if (text.hasValue()) {
            pricing.fee_currency = stl::String(text->c_str());
            taken = true;
        }
    }
    takeFloat("fee_per_kwh", pricing.fee_per_kwh);
    takeFloat("fee_occupancy_after_charging_done", pricing.fee_occupancy_after_charging_done);
    takeSeconds("fee_occupancy_after_charging_done_sec", pricing.fee_occupancy_after_charging_done_sec);
    takeFloat("fee_occupancy_after_session_start", pricing.fee_occupancy_after_session_start);
    takeSeconds("fee_occupancy_after_session_start_sec", pricing.fee_occupancy_after_session_start_sec);
    return taken;
}

void pauseOrResume(CloudStreamComAdapter& adapter, const json& request, const ChargingCommand& command, bool pause)
{
    stl::String token;
    if (readArgsAndToken(adapter, request, command, token) == nullptr) {
        return;
    }
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const stl::ErrorE result = pause ? registry.pauseChargingByToken(token) : registry.resumeChargingByToken(token);
    if (result == stl::ErrorE::Ok) {
        adapter._sendOkResponse();
        return;
    }
    replyFailure(adapter, pause ? "Failed to pause charging" : "Failed to resume charging", "resource_not_found",
                 stl::ErrorE::RequestDenied);
}

}  // namespace

void authorizeChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    stl::String token;
    const json* args = readArgsAndToken(adapter, request, kAuthorize, token);
    if (args == nullptr) {
        return;
    }
    AuthorizedByE source = AuthorizedByE::Remote;
    if (const json* by = member(*args, "authorized_by")) {
        if (by->is_boolean()) {
            source = sourceFromCloud(by->get<bool>() ? 1 : 0);
        } else if (by->is_number_float()) {
            source = sourceFromCloud(static_cast<int64_t>(by->get<double>()));
        } else if (by->is_number_unsigned()) {
            source = by->get<uint64_t>() > 8 ? AuthorizedByE::Unknown : sourceFromCloud(by->get<int64_t>());
        } else if (by->is_number_integer()) {
            source = sourceFromCloud(by->get<int64_t>());
        } else {
            replyInvalidType(adapter);
            return;
        }
    }
    cp::SessionOverrides overrides;
    const bool hasOverrides = readOverrides(*args, overrides);
    stl::Optional<cp::InternalId> target;
    if (const json* id = member(*args, "internal_id")) {
        target = readInternalId(*id);
        if (!target.hasValue()) {
            replyBadInternalId(adapter);
            return;
        }
    }
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    if (target.hasValue() && hasOverrides) {
        if (registry.applySessionOverrides(*target, overrides) != stl::ErrorE::Ok) {
            replyFailure(adapter, "Failed to apply session overrides", "resource_not_found", stl::ErrorE::NotFound);
            return;
        }
    } else if (hasOverrides) {
        LOG_WARN(
            "Authorize without internal_id carried session overrides; ignoring — overrides require a target "
            "connector");
    }
    const stl::ErrorE result = registry.authorizeSession(token, source, target);
    if (result == stl::ErrorE::Ok) {
        adapter._sendOkResponse();
        return;
    }
    replyFailure(adapter, "Failed to authorize", errorToStatusString(result), stl::ErrorE::RequestDenied);
}

void deauthorizeChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    stl::String token;
    const json* args = readArgsAndToken(adapter, request, kDeauthorize, token);
    if (args == nullptr) {
        return;
    }
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    stl::ErrorE result = stl::ErrorE::Ok;
    if (const json* id = member(*args, "internal_id")) {
        const stl::Optional<cp::InternalId> target = readInternalId(*id);
        if (!target.hasValue()) {
            replyBadInternalId(adapter);
            return;
        }
        // A remote request may end an authorization whatever source made it.
        result = registry.deauthorize(*target, AuthorizedByE::Remote);
    } else {
        result = registry.deauthorize(token);
    }
    if (result == stl::ErrorE::Ok) {
        adapter._sendOkResponse();
        return;
    }
    replyFailure(adapter, "Failed to deauthorize", errorToStatusString(result), stl::ErrorE::RequestDenied);
}

void pauseChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    pauseOrResume(adapter, request, kPause, true);
}

void resumeChargingPoint(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    pauseOrResume(adapter, request, kResume, false);
}

}  // namespace zarn::cloud::detail
