// What every REST handler shares: the request banners in the debug log (with secrets masked and
// multipart uploads summarised), the JSON reply frame with the caught-failure reply, the fixed
// failure replies and the readers of identifiers and numbers from JSON bodies.
//
// Lock: none of its own. Logging takes the process logger's sink lock only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "parsers/json.h"
#include "stl/error.h"
#include "stl/optional.h"
#include "zarn/cp/internal_id.h"

namespace zarn::http {

// Width of the "#" rulers of the request banners.
inline constexpr size_t kBannerWidth = 54;
// Text that replaces the value of every secret member of a logged JSON body.
inline constexpr const char* kSecretMask = "***";
// Content type of every reply.
inline constexpr const char* kJsonContentType = "application/json";

// Deepest nesting of arrays and objects accepted in a request body, as in the messages of the
// local WebSocket server's clients.
inline constexpr size_t kMaxBodyJsonDepth = stl::parser::kMaxOutsideJsonDepth;

// A request body refused by the shared body reader before any handler looks at it: nested too
// deeply, holding a NUL byte, followed by other bytes, or not the object the route takes. Every
// reply frame answers it with 400 and the status "invalid_arguments".
class BadBody : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A refusal of one key's value: the replies name the key.
    BadBody(const std::string& reason, std::string key) : std::runtime_error(reason), m_key(std::move(key)) {}

    // The key whose value was refused; empty when the refusal is of the body as a whole.
    const std::string& key() const { return m_key; }

private:
    std::string m_key;
};

// Throws BadBody naming the key when `key` is not empty: a number its field cannot hold.
void refuseOutOfRange(const std::string& key);
// Throws BadBody naming the key when `key` is not empty: a value its reader would not store as
// sent (of another JSON kind than the field's).
void refuseMistyped(const std::string& key);

// The status reply of a refused body: {"status":"invalid_arguments"}, with "key" and "error"
// when the refusal names a key.
nlohmann::json badBodyReply(const BadBody& refusal);

// The shared body reader of every route that takes a JSON body: one strict JSON document (no
// comments) of at most kMaxBodyJsonDepth levels. Throws BadBody for a body that is too deep,
// holds a NUL byte or has bytes after its document, and nlohmann::json::parse_error for one
// that is no JSON at all (empty included), which the routes answer as their catch sets say.
nlohmann::json readJsonBody(const httplib::Request& request);
// readJsonBody for the routes that take an object: any other JSON value throws BadBody.
nlohmann::json readObjectBody(const httplib::Request& request);

// Logs a refused body: warning "HTTP service error [<place>] Request body refused: <reason>".
void logBadBody(long place, const BadBody& refusal);

// Debug banner on entry to a handler: path, body (secrets masked, multipart bodies summarised
// as their field names and sizes) and method.
void printRequest(const httplib::Request& request);
// Debug banner on exit from a handler: path and method.
void printRequestEnd(const httplib::Request& request);

// The request body as it may be logged: a JSON body with the value of every member named
// "password", "api_key", "seed", "pairing_code" or like a write-only protocol key (at any depth)
// replaced by "***"; a multipart body as the list of its parts ("name" (N bytes)); a body that the
// shared reader refuses for its depth or a NUL byte as its size only; any other body unchanged.
std::string bodyForLog(const httplib::Request& request);
// How a body appears in the log when it is not a JSON document that can be masked: the body
// itself, or its size when the shared reader refuses it for its depth or a NUL byte. When the
// body is such a document, `isJson` is set, `parsed` holds it and the text is empty.
std::string bodyShownAs(const httplib::Request& request, nlohmann::json& parsed, bool& isJson);
// A reply body as it may be logged: a JSON body with its secrets masked as in bodyForLog; any
// other body unchanged.
std::string responseBodyForLog(const std::string& body);
// Replaces, in place, the value of every member named "password", "api_key", "seed",
// "pairing_code" or like a write-only protocol key (protocols_config.h) at any depth; true when
// something was masked.
bool maskSecrets(nlohmann::json& value);

// An identifier from a JSON integer (signed or unsigned, truncated to its low 32 bits); empty
// for any other JSON type.
stl::Optional<cp::InternalId> parseInternalId(const nlohmann::json& value);

// A JSON number or boolean as an unsigned 32-bit number: integers wrap to their low 32 bits,
// fractions are dropped (2.9 gives 2, -1.5 gives 4294967295), booleans give 0 or 1. Throws
// nlohmann::json::type_error for strings, null, arrays and objects, and
// nlohmann::json::out_of_range for a fraction beyond the 64-bit range or not a number.
uint32_t toUInt32(const nlohmann::json& value);

// The reply body: `value` serialised compactly as "application/json". Throws
// nlohmann::json::type_error when a string in it is not valid UTF-8.
void setJsonReply(httplib::Response& response, const nlohmann::json& value);

// {"status": text}
nlohmann::json statusReply(const char* text);

// Logs a failed operation: warning "HTTP service error [<place>] <code text>".
void logFailure(long place, stl::ErrorE code);

// Runs one handler body in the reply frame: the entry banner, then body(reply) with the reply
// starting as null, then the exit banner, then the reply set as the body. A JSON or standard
// exception from the body is logged as "Exception caught on line <place>: <text>", any other as
// "HTTP service error [<place>] Unknown exception"; both replace the reply with 500
// {"status":"general_error"}. `place` identifies the handler in the log (its source line).
template <typename Body>
void serveJson(const httplib::Request& request, httplib::Response& response, long place, Body&& body)
{
    printRequest(request);
    nlohmann::json reply;
    try {
        std::forward<Body>(body)(reply);
    } catch (const BadBody& e) {
        logBadBody(place, e);
        reply = badBodyReply(e);
        response.status = 400;
    } catch (const std::exception& e) {
        LOG_ERROR("Exception caught on line {}: {}", place, e.what());
        reply = statusReply("general_error");
        response.status = 500;
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", place);
        reply = statusReply("general_error");
        response.status = 500;
    }
    printRequestEnd(request);
    setJsonReply(response, reply);
}

// The same frame for routes that answer a failure their own way: the reply starts as an empty
// object and body(reply, response) runs (or body(reply) for a body that takes only the reply); a
// caught exception goes to fail(reply, response, text, status), with the status 400 for a body
// that is no JSON or that the body reader refused, and 500 for anything else.
template <typename Body, typename Fail>
void serveJsonWith(const httplib::Request& request, httplib::Response& response, Body&& body, Fail&& fail)
{
    printRequest(request);
    nlohmann::json reply = nlohmann::json::object();
    try {
        if constexpr (std::is_invocable_v<Body&, nlohmann::json&, httplib::Response&>) {
            body(reply, response);
        } else {
            body(reply);
        }
    } catch (const BadBody& e) {
        fail(reply, response, e.what(), 400);
    } catch (const nlohmann::json::exception& e) {
        fail(reply, response, e.what(), 400);
    } catch (const std::exception& e) {
        fail(reply, response, e.what(), 500);
    } catch (...) {
        fail(reply, response, "Unknown error", 500);
    }
    printRequestEnd(request);
    setJsonReply(response, reply);
}

}  // namespace zarn::http
