// What every device endpoint (charge points, simulator, card readers and cards, time windows,
// LED, buttons, energy meters) shares: the status text of a result code, the strict body parse,
// the request banner with credentials masked, the reply frame with its catch sets, the two reply
// styles, the identifier check of the device routes and the one-time registration of the
// charge-point factories.
//
// The frame of a handler: the request banner; the reply document starts as JSON null; the
// handler's work runs inside the catch clauses of its set; the reply is written compact (keys in
// ascending byte order, UTF-8, invalid UTF-8 is an error that leaves the handler) as
// "application/json"; the request-end banner. A catch clause adds its keys to the reply in its
// current state, so keys the handler had set already stay.
//
// Lock: none of its own. ensureFactoriesRegistered takes the factory registry's lock (through
// registerFactory) once; logging takes the logger's sink lock only.
#pragma once

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "stl/error.h"
#include "stl/optional.h"
#include "zarn/error_status.h"
#include "zarn/cp/internal_id.h"
#include "zarn/http/http_utils.h"

namespace zarn::http {

// Status texts written literally by handlers.
inline constexpr const char* kStatusInvalidArguments = "invalid_arguments";
inline constexpr const char* kStatusNotFound = "resource_not_found";
inline constexpr const char* kStatusGeneralError = "general_error";

// The request body of a device route, read by the shared body reader (readObjectBody): one JSON
// object of bounded depth, no comments, no trailing commas. An empty or malformed body throws
// nlohmann::json::parse_error; a body too deep, with a NUL byte or bytes after its document,
// or one that is not an object throws BadBody, which every catch set answers with 400
// "invalid_arguments"; a number that no key can take (zarn/json_number.h) throws
// nlohmann::json::out_of_range.
nlohmann::json parseBody(const httplib::Request& request);

// Longest text, in bytes, that a route stores for one field (a name, a model, an address ...).
inline constexpr size_t kMaxStoredTextBytes = 256;

// Checks of the fields a route stores, made before anything is stored; each throws BadBody
// naming the first offending key. `requireTexts`: a present key must hold a text of at most
// kMaxStoredTextBytes. `requireTextsOrNumbers`: the same, or a number or boolean.
// `requireNumbers`: a present key must hold a number. `limitTexts`: a present text must not be
// longer (other types are the route's to ignore).
void requireTexts(const nlohmann::json& body, std::initializer_list<const char*> keys);
void requireTextsOrNumbers(const nlohmann::json& body, std::initializer_list<const char*> keys);
void requireNumbers(const nlohmann::json& body, std::initializer_list<const char*> keys);
void limitTexts(const nlohmann::json& body, std::initializer_list<const char*> keys);
// limitTexts over every text a charge point's configuration records take from a request.
void limitChargePointTexts(const nlohmann::json& body);
// A present key must hold an object whose members are texts (bounded as above), numbers or
// booleans: a flat settings object such as a broker's address and credentials.
void requireFlatObject(const nlohmann::json& body, const char* key);

// Replaces, in place, every secret of a JSON value that must not reach a log line: the members
// named "password" or "api_key" at any depth, and the credentials (user names, passwords,
// tokens, secrets and keys) inside every "mqtt_config" object.
void maskCredentials(nlohmann::json& value);
// The request body as it may be logged: a JSON body with its credentials masked; any other body
// unchanged.
std::string bodyForDeviceLog(const httplib::Request& request);
// The request banner of the frame (debug level), with the body's credentials masked.
void printDeviceRequest(const httplib::Request& request);

// Writes the reply document and logs the request-end banner (frame steps 5 and 6).
void finishDeviceReply(const httplib::Request& request, httplib::Response& response, const nlohmann::json& reply);

// Makes the reply an object (a reply of another type is replaced) and returns it.
nlohmann::json& replyObject(nlohmann::json& reply);

// Status reply: {"status": text} added to the reply, with the HTTP code.
void replyStatus(httplib::Response& response, nlohmann::json& reply, int httpCode, const char* statusText);
// A failed manager call in the status style: warning "HTTP service error [<place>] <code name>",
// then {"status": errorToStatusString(code)} with the HTTP code.
void replyStatusFailure(httplib::Response& response, nlohmann::json& reply, long place, stl::ErrorE code, int httpCode);
// Success-style failure: "success" false, "error" and "status" added to the reply, with the code.
void replySuccessFailure(httplib::Response& response, nlohmann::json& reply, int httpCode, const std::string& error,
                         const char* statusText);

// A body refused by the shared reader, logged and answered 400: {"status":"invalid_arguments"},
// with "success" false and the reason as "error" in the success style.
void replyBadBody(httplib::Response& response, nlohmann::json& reply, long place, const BadBody& refusal,
                  bool successStyle);

// The charge point named by a JSON value of a device route: an integer from 1 to 4294967295.
// Empty for any other value: text, fraction, boolean, null, structure, 0, a negative number or
// one beyond 32 bits (so no value ever addresses a charge point through its low 32 bits).
stl::Optional<cp::InternalId> readDeviceId(const nlohmann::json& value);

// Registers the board, Vector and simulator factories with the factory registry, once per
// process (a vendor registered already keeps its factory). Called before a handler looks a
// factory up.
void ensureFactoriesRegistered();

// ----- catch sets -------------------------------------------------------------------------

// Status catch set: a JSON-library exception (reply status `jsonErrorCode`), any standard
// exception (500) and anything else (500) are logged and answered {"status":"general_error"}.
template <typename Body>
void serveStatus(const httplib::Request& request, httplib::Response& response, long place, Body&& body,
                 int jsonErrorCode = 500)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        std::forward<Body>(body)(reply);
    } catch (const BadBody& e) {
        replyBadBody(response, reply, place, e, false);
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR("Exception caught on line {}: {}", place, e.what());
        replyStatus(response, reply, jsonErrorCode, kStatusGeneralError);
    } catch (const std::exception& e) {
        LOG_ERROR("Exception caught on line {}: {}", place, e.what());
        replyStatus(response, reply, 500, kStatusGeneralError);
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", place);
        replyStatus(response, reply, 500, kStatusGeneralError);
    }
    finishDeviceReply(request, response, reply);
}

// Success catch set: every exception is logged and answered 500 with "success" false, "error"
// (the exception's message, "Unknown error" for a non-standard one) and "status" "general_error".
template <typename Body>
void serveSuccess(const httplib::Request& request, httplib::Response& response, long place, Body&& body)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        std::forward<Body>(body)(reply);
    } catch (const BadBody& e) {
        replyBadBody(response, reply, place, e, true);
    } catch (const std::exception& e) {
        LOG_ERROR("Exception caught on line {}: {}", place, e.what());
        replySuccessFailure(response, reply, 500, e.what(), kStatusGeneralError);
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", place);
        replySuccessFailure(response, reply, 500, "Unknown error", kStatusGeneralError);
    }
    finishDeviceReply(request, response, reply);
}

// One clause of the handler's own for standard exceptions (JSON-library ones included):
// onError(response, reply, exception) answers it; a refused body is answered as in the success
// style. Any other exception leaves the handler for the HTTP service's exception hook.
template <typename Body, typename OnError>
void serveWithClause(const httplib::Request& request, httplib::Response& response, Body&& body, OnError&& onError)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        std::forward<Body>(body)(reply);
    } catch (const BadBody& e) {
        replyBadBody(response, reply, 0, e, true);
    } catch (const std::exception& e) {
        std::forward<OnError>(onError)(response, reply, e);
    }
    finishDeviceReply(request, response, reply);
}

// No catch clause: an exception leaves the handler for the HTTP service's exception hook (a
// refused body is still answered 400 in the status style).
template <typename Body>
void serveUnguarded(const httplib::Request& request, httplib::Response& response, Body&& body)
{
    printDeviceRequest(request);
    nlohmann::json reply;
    try {
        std::forward<Body>(body)(reply);
    } catch (const BadBody& e) {
        replyBadBody(response, reply, 0, e, false);
    }
    finishDeviceReply(request, response, reply);
}

}  // namespace zarn::http
