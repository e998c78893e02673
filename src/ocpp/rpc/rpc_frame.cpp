#include "ocpp/rpc/rpc_frame.h"

namespace ocpp::rpc {

namespace {

// Nesting deeper than this is refused before parsing goes further: no OCPP message comes near.
constexpr int kMaxDepth = 32;

ParseResult refused(RpcErrorKind kind, std::string description, bool answer, std::string id)
{
    ParseResult result;
    result.error = kind;
    result.description = std::move(description);
    result.answer = answer;
    result.answerId = std::move(id);
    return result;
}

// The deepest nesting in the text, counted over brackets outside strings; stops early at the cap.
bool withinDepth(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

const char* subProtocol(OcppVersion version)
{
    return version == OcppVersion::V16 ? "ocpp1.6" : "ocpp2.0.1";
}

const char* errorCodeText(RpcErrorKind kind, OcppVersion version)
{
    const bool v16 = version == OcppVersion::V16;
    switch (kind) {
    case RpcErrorKind::None:
        return "";
    case RpcErrorKind::NotImplemented:
        return "NotImplemented";
    case RpcErrorKind::NotSupported:
        return "NotSupported";
    case RpcErrorKind::InternalError:
        return "InternalError";
    case RpcErrorKind::ProtocolError:
        return "ProtocolError";
    case RpcErrorKind::SecurityError:
        return "SecurityError";
    case RpcErrorKind::FormatViolation:
        return v16 ? "FormationViolation" : "FormatViolation";
    case RpcErrorKind::PropertyConstraintViolation:
        return "PropertyConstraintViolation";
    case RpcErrorKind::OccurrenceConstraintViolation:
        return v16 ? "OccurenceConstraintViolation" : "OccurrenceConstraintViolation";
    case RpcErrorKind::TypeConstraintViolation:
        return "TypeConstraintViolation";
    case RpcErrorKind::GenericError:
        return "GenericError";
    case RpcErrorKind::MessageTypeNotSupported:
        // 1.6 has no code for it; an unknown message type is a protocol fault there.
        return v16 ? "ProtocolError" : "MessageTypeNotSupported";
    case RpcErrorKind::RpcFrameworkError:
        return v16 ? "ProtocolError" : "RpcFrameworkError";
    }
    return "GenericError";
}

ParseResult parseFrame(std::string_view text)
{
    if (!withinDepth(text)) {
        return refused(RpcErrorKind::FormatViolation, "nesting too deep", true, "-1");
    }
    nlohmann::json message = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded()) {
        return refused(RpcErrorKind::RpcFrameworkError, "not JSON", true, "-1");
    }
    if (!message.is_array() || message.size() < 2 || !message[1].is_string()) {
        return refused(RpcErrorKind::RpcFrameworkError, "no message id", true, "-1");
    }
    const std::string id = message[1].get<std::string>();
    if (id.empty() || id.size() > kMaxMessageIdLength) {
        return refused(RpcErrorKind::RpcFrameworkError, "message id of bad length", true, "-1");
    }
    const nlohmann::json& typeField = message[0];
    if (!typeField.is_number_integer() && !typeField.is_number_unsigned()) {
        return refused(RpcErrorKind::MessageTypeNotSupported, "message type not a number", true, id);
    }
    const int64_t type = typeField.get<int64_t>();
    ParseResult result;
    result.frame.id = id;
    switch (type) {
    case 2: {
        if (message.size() < 4) {
            return refused(RpcErrorKind::ProtocolError, "incomplete CALL", true, id);
        }
        if (message.size() > 4 || !message[2].is_string() || !message[3].is_object()) {
            return refused(RpcErrorKind::FormatViolation, "malformed CALL", true, id);
        }
        result.frame.type = MessageType::Call;
        result.frame.action = message[2].get<std::string>();
        if (result.frame.action.empty()) {
            return refused(RpcErrorKind::FormatViolation, "empty action", true, id);
        }
        result.frame.payload = std::move(message[3]);
        break;
    }
    case 3:
        if (message.size() != 3 || !message[2].is_object()) {
            return refused(RpcErrorKind::FormatViolation, "malformed CALLRESULT", false, id);
        }
        result.frame.type = MessageType::CallResult;
        result.frame.payload = std::move(message[2]);
        break;
    case 4:
        if (message.size() != 5 || !message[2].is_string() || !message[3].is_string() || !message[4].is_object()) {
            return refused(RpcErrorKind::FormatViolation, "malformed CALLERROR", false, id);
        }
        result.frame.type = MessageType::CallError;
        result.frame.errorCode = message[2].get<std::string>();
        result.frame.errorDescription = message[3].get<std::string>();
        result.frame.errorDetails = std::move(message[4]);
        break;
    default:
        return refused(RpcErrorKind::MessageTypeNotSupported, "unknown message type", true, id);
    }
    result.ok = true;
    return result;
}

std::string payloadText(const nlohmann::json& payload)
{
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serializeCall(const std::string& id, const std::string& action, const nlohmann::json& payload)
{
    return serializeCallText(id, action, payloadText(payload));
}

std::string serializeCallText(const std::string& id, const std::string& action, const std::string& payload)
{
    // Written around the payload's text: an array holding the payload would copy it first.
    const std::string idText = payloadText(id);
    const std::string actionText = payloadText(action);
    std::string text;
    text.reserve(idText.size() + actionText.size() + payload.size() + 6);
    text.append("[2,").append(idText).append(",").append(actionText).append(",").append(payload).append("]");
    return text;
}

std::string serializeCallResult(const std::string& id, const nlohmann::json& payload)
{
    return nlohmann::json::array({3, id, payload}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serializeCallError(const std::string& id, const std::string& code, const std::string& description,
                               const nlohmann::json& details)
{
    return nlohmann::json::array({4, id, code, description, details})
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ocpp::rpc
