#include "ocpp/rpc/schema_validator.h"

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include "log/logging.h"

namespace ocpp::rpc {

namespace {

// Schema files are small; a larger one is not read.
constexpr std::streamoff kMaxSchemaBytes = 1 << 20;

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The key of a schema file: "<Action>.req.json" and "<Action>.conf.json", and the names of the
// official schema packages, "<Action>Request.json" and "<Action>Response.json" (2.0.1) or
// "<Action>.json" and "<Action>Response.json" (1.6). Empty for any other file. No action's name
// ends in "Request" or "Response".
std::string schemaKey(const std::string& file)
{
    const auto stem = [&](const char* suffix) { return file.substr(0, file.size() - std::strlen(suffix)); };
    if (endsWith(file, ".req.json") || endsWith(file, ".conf.json")) {
        return stem(".json");
    }
    if (!endsWith(file, ".json")) {
        return std::string();
    }
    std::string action;
    const char* kind = ".req";
    if (endsWith(file, "Response.json")) {
        action = stem("Response.json");
        kind = ".conf";
    } else if (endsWith(file, "Request.json")) {
        action = stem("Request.json");
    } else {
        action = stem(".json");
    }
    const bool name = !action.empty() && action.find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
    return name ? action + kind : std::string();
}

// The schemas refer to their own definitions only ("#/definitions/..."); nothing is fetched.
class NoRemoteSchemas : public rapidjson::IGenericRemoteSchemaDocumentProvider<rapidjson::SchemaDocument> {
public:
    const rapidjson::SchemaDocument* GetRemoteDocument(const char*, rapidjson::SizeType) override { return nullptr; }
};

}  // namespace

struct SchemaValidator::Compiled {
    explicit Compiled(const rapidjson::Document& document) : schema(document, &remote) {}
    NoRemoteSchemas remote;
    rapidjson::SchemaDocument schema;
};

RpcErrorKind keywordErrorKind(const std::string& keyword)
{
    static const std::map<std::string, RpcErrorKind> kinds = {
        {"type", RpcErrorKind::TypeConstraintViolation},
        {"required", RpcErrorKind::OccurrenceConstraintViolation},
        {"maxItems", RpcErrorKind::OccurrenceConstraintViolation},
        {"minItems", RpcErrorKind::OccurrenceConstraintViolation},
        {"maxProperties", RpcErrorKind::OccurrenceConstraintViolation},
        {"minProperties", RpcErrorKind::OccurrenceConstraintViolation},
        {"additionalItems", RpcErrorKind::OccurrenceConstraintViolation},
        {"multipleOf", RpcErrorKind::OccurrenceConstraintViolation},
        {"exclusiveMaximum", RpcErrorKind::OccurrenceConstraintViolation},
        {"exclusiveMinimum", RpcErrorKind::OccurrenceConstraintViolation},
        {"pattern", RpcErrorKind::PropertyConstraintViolation},
        {"propertyNames", RpcErrorKind::PropertyConstraintViolation},
        {"additionalProperties", RpcErrorKind::PropertyConstraintViolation},
    };
    const auto it = kinds.find(keyword);
    return it == kinds.end() ? RpcErrorKind::FormatViolation : it->second;
}

SchemaValidator::SchemaValidator() = default;
SchemaValidator::~SchemaValidator() = default;

size_t SchemaValidator::load(const std::string& folder)
{
    m_schemas.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    // File name -> the schema's key ("<Action>.req" or "<Action>.conf").
    std::map<std::string, std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string key = schemaKey(name);
        if (!key.empty()) {
            names.emplace(name, key);
        }
    }
    ::closedir(dir);
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::string loaded;
    for (const auto& [name, key] : names) {
        std::ifstream in(base + name, std::ios::binary | std::ios::ate);
        if (!in || in.tellg() > kMaxSchemaBytes) {
            LOG_WARN("OCPP: schema {}{} not read (unreadable or too large)", base, name);
            continue;
        }
        in.seekg(0);
        std::stringstream text;
        text << in.rdbuf();
        rapidjson::Document document;
        if (document.Parse(text.str().c_str()).HasParseError() || !document.IsObject()) {
            LOG_WARN("OCPP: schema {}{} is no JSON object, skipped", base, name);
            continue;
        }
        m_schemas[key] = std::make_unique<Compiled>(document);
        loaded += (loaded.empty() ? "" : ", ") + name;
    }
    if (!m_schemas.empty()) {
        LOG_INFO("OCPP: {} message schemas loaded from \"{}\": {}", m_schemas.size(), folder, loaded);
    }
    return m_schemas.size();
}

bool SchemaValidator::knows(const std::string& action) const
{
    return m_schemas.count(action + ".req") != 0;
}

SchemaValidator::Result SchemaValidator::validate(const std::string& action, bool request,
                                                  const nlohmann::json& payload) const
{
    // A payload without a schema is not written out at all.
    const Compiled* schema = find(action, request);
    return schema == nullptr ? Result() : check(*schema, payloadText(payload));
}

SchemaValidator::Result SchemaValidator::validateText(const std::string& action, bool request,
                                                      const std::string& text) const
{
    const Compiled* schema = find(action, request);
    return schema == nullptr ? Result() : check(*schema, text);
}

const SchemaValidator::Compiled* SchemaValidator::find(const std::string& action, bool request) const
{
    const auto it = m_schemas.find(action + (request ? ".req" : ".conf"));
    return it == m_schemas.end() ? nullptr : it->second.get();
}

SchemaValidator::Result SchemaValidator::check(const Compiled& schema, const std::string& text)
{
    Result result;
    rapidjson::Document document;
    if (document.Parse(text.c_str(), text.size()).HasParseError()) {
        result.ok = false;
        result.error = RpcErrorKind::FormatViolation;
        result.description = "payload is not JSON";
        return result;
    }
    rapidjson::SchemaValidator validator(schema.schema);
    if (document.Accept(validator)) {
        return result;
    }
    rapidjson::StringBuffer where;
    validator.GetInvalidDocumentPointer().StringifyUriFragment(where);
    const std::string keyword = validator.GetInvalidSchemaKeyword();
    result.ok = false;
    result.error = keywordErrorKind(keyword);
    result.description = std::string("payload breaks its schema (") + keyword + " at " + where.GetString() + ")";
    return result;
}

}  // namespace ocpp::rpc
