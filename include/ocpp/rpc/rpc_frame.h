// OCPP-J frames: CALL [2, id, action, payload], CALLRESULT [3, id, payload] and CALLERROR
// [4, id, code, description, details], parsed from and written to the text of one WebSocket
// message. A frame that breaks the structure is refused with the error code the peer's version
// uses for it (1.6 and 2.0.1 spell some differently), and with the message id when one could be
// read, so that a malformed CALL can still be answered.
//
// Lock: none; pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ocpp::rpc {

enum class OcppVersion : uint8_t { V16, V201 };

// The sub-protocol each version asks for in the WebSocket handshake.
const char* subProtocol(OcppVersion version);

enum class MessageType : uint8_t { Call = 2, CallResult = 3, CallError = 4 };

// Longest message id that a peer may send (both versions).
constexpr size_t kMaxMessageIdLength = 36;

// What is wrong with a frame, independent of the version.
enum class RpcErrorKind : uint8_t {
    None,
    NotImplemented,   // unknown action
    NotSupported,     // known action the station does not serve
    InternalError,    // the handler failed
    ProtocolError,    // incomplete frame (missing elements)
    SecurityError,    // refused for security reasons
    FormatViolation,  // not JSON, or payload not conforming to the structure
    PropertyConstraintViolation,
    OccurrenceConstraintViolation,
    TypeConstraintViolation,
    GenericError,
    MessageTypeNotSupported,  // unknown message type number
    RpcFrameworkError,        // the message id could not be read
};

// The error code text that `version` uses for `kind` on the wire.
const char* errorCodeText(RpcErrorKind kind, OcppVersion version);

struct RpcFrame {
    MessageType type = MessageType::Call;
    std::string id;
    std::string action;            // CALL only
    nlohmann::json payload;        // CALL and CALLRESULT: an object
    std::string errorCode;         // CALLERROR only
    std::string errorDescription;  // CALLERROR only
    nlohmann::json errorDetails;   // CALLERROR only: an object
};

struct ParseResult {
    bool ok = false;
    RpcFrame frame;
    // When not ok: what was wrong and whether it should be answered with a CALLERROR (only a
    // CALL, or something that may have been one, is answered), with `answerId` ("-1" when no id
    // could be read).
    RpcErrorKind error = RpcErrorKind::None;
    std::string description;
    bool answer = false;
    std::string answerId;
};

ParseResult parseFrame(std::string_view text);

// The compact JSON text of a payload, as every frame carries it (text that is not UTF-8 replaced).
std::string payloadText(const nlohmann::json& payload);
std::string serializeCall(const std::string& id, const std::string& action, const nlohmann::json& payload);
// The same frame from the payload's text as payloadText() gives it.
std::string serializeCallText(const std::string& id, const std::string& action, const std::string& payload);
std::string serializeCallResult(const std::string& id, const nlohmann::json& payload);
std::string serializeCallError(const std::string& id, const std::string& code, const std::string& description,
                               const nlohmann::json& details = nlohmann::json::object());

}  // namespace ocpp::rpc
