#include "zarn/http/simulator_endpoints.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_manager.h"
#include "zarn/http/cp_change.h"
#include "zarn/http/device_endpoint_frame.h"
#include "zarn/json_number.h"

namespace zarn::http {

namespace {

using cp::simulator::SimActionTypeE;
using nlohmann::json;
using stl::ErrorE;

// Body keys handed unchanged to the simulator factory.
constexpr const char* kCopiedKeys[] = {
    "name",          "outlet_type", "outlet_standard", "indicator_badge",         "charging_mode", "priority",
    "price_per_kwh", "fee",         "occupancy_fee",   "occupancy_fee_threshold", "link"};

void replyFailure(httplib::Response& response, json& reply, int httpCode, const std::string& error)
{
    json& object = replyObject(reply);
    object["success"] = false;
    object["error"] = error;
    response.status = httpCode;
}

void replySuccess(httplib::Response& response, json& reply)
{
    replyObject(reply)["success"] = true;
    response.status = 200;
}

// The handler-specific clause: a standard exception (a body that is no JSON, a value of the
// wrong JSON type) is the client's fault.
// `operation` names the handler in the log line ("Simulator add" gives "Simulator add error: ...").
auto errorClause(const char* operation)
{
    return [operation](httplib::Response& response, json& reply, const std::exception& e) {
        LOG_ERROR("{} error: {}", operation, e.what());
        replyFailure(response, reply, 400, e.what());
    };
}

// A current flow a simulated charge point can have ("ac" or "dc", letter case ignored).
bool isCurrentFlowText(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text == "ac" || text == "dc";
}

// The configuration document of a new simulated charge point.
json simulatorDocument(const json& body)
{
    json document = {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}};
    const auto flow = body.find("current_flow");
    document["current_flow"] = flow != body.end() ? *flow : json("ac");
    for (const char* key : kCopiedKeys) {
        const auto it = body.find(key);
        if (it != body.end()) {
            document[key] = *it;
        }
    }
    return document;
}

// The smallest connector number from 1 up that no charge point holds.
uint32_t smallestFreeConnector()
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    uint32_t connector = 1;
    while (registry.findByConnectorId(connector).hasValue()) {
        ++connector;
    }
    return connector;
}

// Gives a created charge point its connector in the registry and in its saved entry (the
// simulator itself keeps no connector).
void assignConnector(cp::InternalId id, uint32_t connector)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    cp::general::DeveloperConfig record;
    if (registry.developerGetConfig(id, record) != ErrorE::Ok || record.connector_id.get() == connector) {
        return;
    }
    record.connector_id.set(connector);
    registry.developerSetConfig(id, record);
}

// The action of an "action" object; empty when its "type" names none. A parameter of the wrong
// JSON type throws the JSON library's type error.
stl::Optional<cp::simulator::SimAction> readAction(const json& action)
{
    const std::string& name = action.at("type").get_ref<const std::string&>();
    const stl::Optional<SimActionTypeE> type = cp::simulator::simActionTypeFromString(stl::String(name.c_str()));
    if (!type.hasValue()) {
        return stl::Optional<cp::simulator::SimAction>();
    }
    cp::simulator::SimAction result;
    result.type = static_cast<uint32_t>(*type);
    switch (*type) {
    case SimActionTypeE::StartCharging:
        if (action.contains("power")) {
            const json& power = action.at("power");
            if (power.is_number_float() && !number::integerOf(power, result.powerW)) {
                throw json::out_of_range::create(406, "power outside the 32-bit range", &power);
            }
            if (!power.is_number_float()) {
                result.powerW = power.get<uint32_t>();
            }
        }
        break;
    case SimActionTypeE::InjectError:
        if (action.contains("error")) {
            result.error = stl::String(action.at("error").get_ref<const std::string&>().c_str());
        }
        break;
    case SimActionTypeE::InjectWarning:
        if (action.contains("warning")) {
            result.warning = stl::String(action.at("warning").get_ref<const std::string&>().c_str());
        }
        break;
    case SimActionTypeE::SetSoc:
        if (action.contains("soc")) {
            const json& soc = action.at("soc");
            if (soc.is_number() && !number::floatOf(soc, result.soc)) {
                throw json::out_of_range::create(406, "soc outside the float range", &soc);
            }
            result.soc = soc.get<float>();
        }
        break;
    default:
        break;
    }
    return result;
}

}  // namespace

void SimulatorEndpoints::handleSimulatorList(const httplib::Request& request, httplib::Response& response)
{
    serveUnguarded(request, response, [&](json& reply) {
        reply = cp::simulator::SimulatorManager::instance().getAllCPsJSON();
        response.status = 200;
    });
}

void SimulatorEndpoints::handleSimulatorAdd(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const json body = parseBody(request);
            requireTexts(body, {"name", "outlet_standard", "indicator_badge", "link", "current_flow"});
            requireTextsOrNumbers(body, {"charging_mode", "outlet_type"});
            // The copied numbers land in the charge point's user layer: one that layer cannot
            // hold is refused, as the layer's own writes refuse it.
            refuseOutOfRange(cp::general::UserConfig::keyOutOfRange(body));
            const auto flow = body.find("current_flow");
            if (flow != body.end() && !isCurrentFlowText(flow->get<std::string>())) {
                const std::string text = "current_flow must be \"ac\" or \"dc\"";
                LOG_WARN("Simulator add rejected: {}", text);
                replyFailure(response, reply, 400, text);
                return;
            }
            json document = simulatorDocument(body);

            stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
            uint32_t connector = 0;
            const auto requested = body.find("connector_id");
            if (requested != body.end() && requested->is_number_unsigned()) {
                connector = static_cast<uint32_t>(requested->get<uint64_t>());
                const std::string clash = connectorClash(connector);
                if (!clash.empty()) {
                    LOG_WARN("Simulator add rejected: {}", clash);
                    replyFailure(response, reply, 409, clash);
                    return;
                }
            } else {
                connector = smallestFreeConnector();
            }
            document["connector_id"] = connector;

            ensureFactoriesRegistered();
            cp::CPCreationContext context;
            context.config = document;
            const cp::CPCreationResult created = cp::simulator::SimulatorFactory::instance().create(context);
            if (created.status != ErrorE::Ok) {
                replyFailure(response, reply, 500, created.message.c_str());
                return;
            }
            assignConnector(created.internalId, connector);
            replySuccess(response, reply);
            reply["internal_id"] = created.internalId.value();
        },
        errorClause("Simulator add"));
}

void SimulatorEndpoints::handleSimulatorRemove(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const json body = parseBody(request);
            if (!body.contains("internal_id")) {
                replyFailure(response, reply, 400, "Missing internal_id");
                return;
            }
            const stl::Optional<cp::InternalId> id = readDeviceId(body.at("internal_id"));
            if (!id.hasValue()) {
                replyFailure(response, reply, 400, "Invalid internal_id");
                return;
            }
            stl::LockGuard<stl::Mutex> guard(cpChangeMutex());
            if (cp::simulator::SimulatorFactory::instance().remove(*id, false) != ErrorE::Ok) {
                replyFailure(response, reply, 404, "Simulated CP not found");
                return;
            }
            eraseConfigEntry(*id);
            const ErrorE saved = ConfigManager::instance().save();
            if (saved != ErrorE::Ok) {
                LOG_WARN("Failed to save config after simulator CP removal: {}", static_cast<uint32_t>(saved));
            }
            replySuccess(response, reply);
        },
        errorClause("Simulator remove"));
}

void SimulatorEndpoints::handleSimulatorAction(const httplib::Request& request, httplib::Response& response)
{
    serveWithClause(
        request, response,
        [&](json& reply) {
            const json body = parseBody(request);
            if (!body.contains("internal_id") || !body.contains("action")) {
                replyFailure(response, reply, 400, "Missing internal_id or action");
                return;
            }
            const stl::Optional<cp::InternalId> id = readDeviceId(body.at("internal_id"));
            if (!id.hasValue()) {
                replyFailure(response, reply, 400, "Invalid internal_id");
                return;
            }
            const json& action = body.at("action");
            if (!action.is_object() || !action.contains("type")) {
                replyFailure(response, reply, 400, "Missing action.type");
                return;
            }
            const stl::Optional<cp::simulator::SimAction> parsed = readAction(action);
            if (!parsed.hasValue()) {
                replyFailure(response, reply, 400, "Unknown action type");
                return;
            }
            if (!cp::simulator::SimulatorManager::instance().applyAction(*id, *parsed)) {
                replyFailure(response, reply, 404, "Simulated CP not found");
                return;
            }
            replySuccess(response, reply);
        },
        errorClause("Simulator action"));
}

void registerSimulatorRoutes(Router& router)
{
    router.add(MethodE::Post, "/simulator/add", SimulatorEndpoints::handleSimulatorAdd);
    router.add(MethodE::Post, "/simulator/remove", SimulatorEndpoints::handleSimulatorRemove);
    router.add(MethodE::Post, "/simulator/action", SimulatorEndpoints::handleSimulatorAction);
    router.add(MethodE::Get, "/simulator/list", SimulatorEndpoints::handleSimulatorList);
}

}  // namespace zarn::http
