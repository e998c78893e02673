#include "zarn/http/http_utils.h"

#include <cmath>

#include "parsers/json.h"
#include "zarn/http/protocols_config.h"

namespace zarn::http {

namespace {

bool isSecretKey(const std::string& key)
{
    return key == "password" || key == "api_key" || key == "seed" || key == "pairing_code" || isWriteOnlyKeyName(key);
}

bool debugEnabled()
{
    return logging::getLogger()->should_log(spdlog::level::debug);
}

std::string ruler()
{
    return std::string(kBannerWidth, '#');
}

std::string multipartSummary(const httplib::Request& request)
{
    std::string text = "multipart form data:";
    bool first = true;
    for (const auto& entry : request.files) {
        text += first ? " " : ", ";
        first = false;
        text += "\"" + entry.first + "\" (" + std::to_string(entry.second.content.size()) + " bytes)";
    }
    if (first) {
        text += " no parts";
    }
    return text;
}

}  // namespace

nlohmann::json readJsonBody(const httplib::Request& request)
{
    nlohmann::json body;
    std::string reason;
    switch (stl::parser::JSON_parse_bounded(request.body, kMaxBodyJsonDepth, body, &reason)) {
    case stl::parser::JsonTextE::Ok:
        return body;
    case stl::parser::JsonTextE::Malformed:
        // No JSON at all: the parser's own error, which the routes answer as before. The depth
        // was checked, so this parse is bounded too.
        return nlohmann::json::parse(request.body, nullptr, true, false);
    case stl::parser::JsonTextE::TooDeep:
    case stl::parser::JsonTextE::NulByte:
    case stl::parser::JsonTextE::Trailing:
        break;
    }
    throw BadBody(reason);
}

nlohmann::json readObjectBody(const httplib::Request& request)
{
    nlohmann::json body = readJsonBody(request);
    if (!body.is_object()) {
        throw BadBody(std::string("body must be a JSON object, but is ") + body.type_name());
    }
    return body;
}

void refuseOutOfRange(const std::string& key)
{
    if (!key.empty()) {
        throw BadBody("number out of range for key " + key, key);
    }
}

void refuseMistyped(const std::string& key)
{
    if (!key.empty()) {
        throw BadBody("value of the wrong kind for key " + key, key);
    }
}

nlohmann::json badBodyReply(const BadBody& refusal)
{
    nlohmann::json reply = statusReply("invalid_arguments");
    if (!refusal.key().empty()) {
        reply["key"] = refusal.key();
        reply["error"] = refusal.what();
    }
    return reply;
}

void logBadBody(long place, const BadBody& refusal)
{
    LOG_WARN("HTTP service error [{}] Request body refused: {}", place, refusal.what());
}

std::string bodyShownAs(const httplib::Request& request, nlohmann::json& parsed, bool& isJson)
{
    isJson = false;
    switch (stl::parser::JSON_parse_bounded(request.body, kMaxBodyJsonDepth, parsed)) {
    case stl::parser::JsonTextE::Ok:
        isJson = true;
        return std::string();
    case stl::parser::JsonTextE::TooDeep:
    case stl::parser::JsonTextE::NulByte:
        return "(" + std::to_string(request.body.size()) + " bytes refused by the body reader, not shown)";
    default:
        return request.body;
    }
}

bool maskSecrets(nlohmann::json& value)
{
    bool masked = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(it.key())) {
                it.value() = kSecretMask;
                masked = true;
            } else {
                masked = maskSecrets(it.value()) || masked;
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            masked = maskSecrets(element) || masked;
        }
    }
    return masked;
}

std::string bodyForLog(const httplib::Request& request)
{
    if (request.is_multipart_form_data()) {
        return multipartSummary(request);
    }
    nlohmann::json parsed;
    bool isJson = false;
    std::string shown = bodyShownAs(request, parsed, isJson);
    if (!isJson) {
        return shown;
    }
    if (!maskSecrets(parsed)) {
        return request.body;
    }
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string responseBodyForLog(const std::string& body)
{
    // Only a body that names a secret key is parsed.
    bool named = false;
    for (const char* key : {"\"password\"", "\"api_key\"", "\"seed\"", "\"pairing_code\""}) {
        named = named || body.find(key) != std::string::npos;
    }
    if (!named) {
        return body;
    }
    nlohmann::json parsed;
    if (stl::parser::JSON_parse_bounded(body, kMaxBodyJsonDepth, parsed, nullptr) != stl::parser::JsonTextE::Ok ||
        !maskSecrets(parsed)) {
        return body;
    }
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printRequest(const httplib::Request& request)
{
    if (!debugEnabled()) {
        return;
    }
    LOG_DEBUG("HTTP service received following request:\n{}\nPath: {}\nBody: {}\nMethod: {}\n{}", ruler(), request.path,
              bodyForLog(request), request.method, ruler());
}

void printRequestEnd(const httplib::Request& request)
{
    if (!debugEnabled()) {
        return;
    }
    LOG_DEBUG("HTTP service processed following request:\n{}\nPath: {}\nMethod: {}\n{}", ruler(), request.path,
              request.method, ruler());
}

stl::Optional<cp::InternalId> parseInternalId(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        return cp::InternalId(static_cast<cp::InternalId::ValueT>(value.get<uint64_t>()));
    }
    if (value.is_number_integer()) {
        return cp::InternalId(static_cast<cp::InternalId::ValueT>(value.get<int64_t>()));
    }
    return stl::Optional<cp::InternalId>();
}

uint32_t toUInt32(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<uint32_t>(value.get<int64_t>());
    }
    if (value.is_number_float()) {
        // Truncated toward zero through the signed 64-bit range, so that a negative fraction
        // wraps like a negative integer and no conversion is undefined.
        constexpr double kLimit = 9223372036854775807.0;
        const double truncated = std::trunc(value.get<double>());
        if (!(truncated > -kLimit && truncated < kLimit)) {
            throw nlohmann::json::out_of_range::create(406, "number out of range for a 32-bit value", &value);
        }
        return static_cast<uint32_t>(static_cast<int64_t>(truncated));
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1U : 0U;
    }
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
}

void setJsonReply(httplib::Response& response, const nlohmann::json& value)
{
    response.set_content(value.dump(), kJsonContentType);
}

nlohmann::json statusReply(const char* text)
{
    return nlohmann::json{{"status", text}};
}

void logFailure(long place, stl::ErrorE code)
{
    LOG_WARN("HTTP service error [{}] {}", place, stlErrorToString(code));
}

}  // namespace zarn::http
