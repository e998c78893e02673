#include "zarn/http/device_endpoint_frame.h"

#include <cstdint>
#include <limits>
#include <mutex>

#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/simulator/simulator_factory.h"
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"
#include "zarn/json_number.h"

namespace zarn::http {

namespace {

// Members of an "mqtt_config" object that hold credentials.
constexpr const char* kMqttCredentialKeys[] = {
    "username", "user", "password", "passwd", "token", "secret", "key", "client_key", "private_key", "psk",
};

bool isMqttCredential(const std::string& key)
{
    for (const char* credential : kMqttCredentialKeys) {
        if (key == credential) {
            return true;
        }
    }
    return false;
}

// Masks the credentials of every "mqtt_config" object at any depth; true when one was masked.
bool maskMqttCredentials(nlohmann::json& value)
{
    bool masked = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "mqtt_config" && it.value().is_object()) {
                for (auto member = it.value().begin(); member != it.value().end(); ++member) {
                    if (isMqttCredential(member.key())) {
                        member.value() = kSecretMask;
                        masked = true;
                    }
                }
            }
            masked = maskMqttCredentials(it.value()) || masked;
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            masked = maskMqttCredentials(element) || masked;
        }
    }
    return masked;
}

bool maskAll(nlohmann::json& value)
{
    const bool secrets = maskSecrets(value);
    return maskMqttCredentials(value) || secrets;
}

}  // namespace

nlohmann::json parseBody(const httplib::Request& request)
{
    nlohmann::json body = readObjectBody(request);
    refuseOutOfRange(number::firstUnfitNumber(body));
    return body;
}

void maskCredentials(nlohmann::json& value)
{
    maskAll(value);
}

std::string bodyForDeviceLog(const httplib::Request& request)
{
    nlohmann::json parsed;
    bool isJson = false;
    std::string shown = bodyShownAs(request, parsed, isJson);
    if (!isJson) {
        return shown;
    }
    if (!maskAll(parsed)) {
        return request.body;
    }
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printDeviceRequest(const httplib::Request& request)
{
    // The shared banner masks the secrets it knows itself; a body with MQTT credentials is shown
    // through a copy that carries only what the banner prints.
    if (!logging::getLogger()->should_log(spdlog::level::debug) ||
        request.body.find("mqtt_config") == std::string::npos) {
        printRequest(request);
        return;
    }
    httplib::Request shown;
    shown.path = request.path;
    shown.method = request.method;
    shown.body = bodyForDeviceLog(request);
    printRequest(shown);
}

void finishDeviceReply(const httplib::Request& request, httplib::Response& response, const nlohmann::json& reply)
{
    setJsonReply(response, reply);
    printRequestEnd(request);
}

nlohmann::json& replyObject(nlohmann::json& reply)
{
    if (!reply.is_object()) {
        reply = nlohmann::json::object();
    }
    return reply;
}

void replyStatus(httplib::Response& response, nlohmann::json& reply, int httpCode, const char* statusText)
{
    replyObject(reply)["status"] = statusText;
    response.status = httpCode;
}

void replyStatusFailure(httplib::Response& response, nlohmann::json& reply, long place, stl::ErrorE code, int httpCode)
{
    logFailure(place, code);
    replyStatus(response, reply, httpCode, errorToStatusString(code));
}

void replySuccessFailure(httplib::Response& response, nlohmann::json& reply, int httpCode, const std::string& error,
                         const char* statusText)
{
    nlohmann::json& object = replyObject(reply);
    object["success"] = false;
    object["error"] = error;
    object["status"] = statusText;
    response.status = httpCode;
}

namespace {

bool boundedText(const nlohmann::json& value)
{
    return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxStoredTextBytes;
}

[[noreturn]] void refuseField(const char* key, const char* expected)
{
    throw BadBody(std::string("\"") + key + "\" must be " + expected);
}

template <typename Accepts>
void checkFields(const nlohmann::json& body, std::initializer_list<const char*> keys, Accepts accepts,
                 const char* expected)
{
    if (!body.is_object()) {
        return;
    }
    for (const char* key : keys) {
        const auto it = body.find(key);
        if (it != body.end() && !accepts(*it)) {
            refuseField(key, expected);
        }
    }
}

const std::string kTextRule = "a text of at most " + std::to_string(kMaxStoredTextBytes) + " bytes";

}  // namespace

void requireTexts(const nlohmann::json& body, std::initializer_list<const char*> keys)
{
    checkFields(body, keys, boundedText, kTextRule.c_str());
}

void requireTextsOrNumbers(const nlohmann::json& body, std::initializer_list<const char*> keys)
{
    checkFields(
        body, keys,
        [](const nlohmann::json& value) { return boundedText(value) || value.is_number() || value.is_boolean(); },
        ("a number or " + kTextRule).c_str());
}

void requireNumbers(const nlohmann::json& body, std::initializer_list<const char*> keys)
{
    checkFields(
        body, keys, [](const nlohmann::json& value) { return value.is_number(); }, "a number");
}

void limitTexts(const nlohmann::json& body, std::initializer_list<const char*> keys)
{
    checkFields(
        body, keys, [](const nlohmann::json& value) { return !value.is_string() || boundedText(value); },
        kTextRule.c_str());
}

void limitChargePointTexts(const nlohmann::json& body)
{
    limitTexts(body, {"name", "fee_currency", "link", "manufacturer", "model", "outlet_type", "outlet_standard",
                      "indicator_badge", "current_flow", "charging_mode", "serial_number", "firmware_version",
                      "communication_type", "ip_address"});
}

void requireFlatObject(const nlohmann::json& body, const char* key)
{
    checkFields(
        body, {key},
        [](const nlohmann::json& value) {
            if (!value.is_object()) {
                return false;
            }
            for (const auto& member : value.items()) {
                if (member.key().size() > kMaxStoredTextBytes ||
                    !(boundedText(member.value()) || member.value().is_number() || member.value().is_boolean())) {
                    return false;
                }
            }
            return true;
        },
        "an object of texts, numbers and booleans");
}

void replyBadBody(httplib::Response& response, nlohmann::json& reply, long place, const BadBody& refusal,
                  bool successStyle)
{
    logBadBody(place, refusal);
    if (successStyle) {
        replySuccessFailure(response, reply, 400, refusal.what(), kStatusInvalidArguments);
        if (!refusal.key().empty()) {
            reply["key"] = refusal.key();
        }
    } else {
        reply = badBodyReply(refusal);
        response.status = 400;
    }
}

stl::Optional<cp::InternalId> readDeviceId(const nlohmann::json& value)
{
    constexpr uint64_t kMaxId = std::numeric_limits<cp::InternalId::ValueT>::max();
    uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        const int64_t signedNumber = value.get<int64_t>();
        if (signedNumber < 0) {
            return stl::Optional<cp::InternalId>();
        }
        number = static_cast<uint64_t>(signedNumber);
    } else {
        return stl::Optional<cp::InternalId>();
    }
    if (number == 0 || number > kMaxId) {
        return stl::Optional<cp::InternalId>();
    }
    return stl::Optional<cp::InternalId>(cp::InternalId(static_cast<cp::InternalId::ValueT>(number)));
}

void ensureFactoriesRegistered()
{
    static std::once_flag s_registered;
    std::call_once(s_registered, [] {
        cp::CPFactoryRegistry& registry = cp::CPFactoryRegistry::instance();
        registry.registerFactory(&cp::DorvaneEVSEFactory::instance());
        registry.registerFactory(&cp::VectorVSECCFactory::instance());
        registry.registerFactory(&cp::simulator::SimulatorFactory::instance());
        LOG_DEBUG("CP factories registered: Dorvane, Vector, Simulator");
    });
}

}  // namespace zarn::http
