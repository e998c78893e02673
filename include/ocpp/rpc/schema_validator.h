// Checks OCPP message payloads against the JSON schemas of one version, read from a folder with
// one file per message: "<Action>.req.json" for a request and "<Action>.conf.json" for its
// answer, or the official packages' names ("<Action>Request.json" or, 1.6, "<Action>.json" for
// a request, "<Action>Response.json" for its answer). The files loaded are logged.
// A payload that breaks its schema is refused with the error kind of the keyword it broke
// (type: TypeConstraintViolation; required, item and property counts, multipleOf, exclusive
// bounds: OccurrenceConstraintViolation; pattern, additional properties, property names:
// PropertyConstraintViolation; anything else, among them length and value bounds:
// FormatViolation).
//
// Lock: none needed; after load() the object is only read, by any threads.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ocpp/rpc/rpc_frame.h"

namespace ocpp::rpc {

class SchemaValidator {
public:
    SchemaValidator();
    ~SchemaValidator();
    SchemaValidator(const SchemaValidator&) = delete;
    SchemaValidator& operator=(const SchemaValidator&) = delete;

    // Reads every schema of the folder; the number read (files that are no schema are skipped).
    size_t load(const std::string& folder);
    bool empty() const { return m_schemas.empty(); }
    // Whether a request schema for the action is known.
    bool knows(const std::string& action) const;

    struct Result {
        bool ok = true;
        RpcErrorKind error = RpcErrorKind::None;
        std::string description;
    };
    // A payload without a schema passes.
    Result validate(const std::string& action, bool request, const nlohmann::json& payload) const;
    // The same check of the payload's compact text (payloadText()), read without a copy.
    Result validateText(const std::string& action, bool request, const std::string& text) const;

private:
    struct Compiled;
    // The schema of the action's request or answer; null when none is known.
    const Compiled* find(const std::string& action, bool request) const;
    static Result check(const Compiled& schema, const std::string& text);

    std::map<std::string, std::unique_ptr<Compiled>> m_schemas;  // by "<Action>.req" / "<Action>.conf"
};

// The error kind for a broken schema keyword.
RpcErrorKind keywordErrorKind(const std::string& keyword);

}  // namespace ocpp::rpc
