#include "zarn/http/protocols_config.h"

#include <string>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/json_number.h"

namespace zarn::http {

namespace {

constexpr const char* kSection = "protocols";

nlohmann::json defaultOcppVersionBlock()
{
    return {{"server_url", ""}, {"use_ssl", false},  {"insecure_skip_verify", false},
            {"ca_cert", ""},    {"client_cert", ""}, {"client_key", ""}};
}

}  // namespace

nlohmann::json defaultProtocolsMqtt()
{
    return {{"enabled", false}, {"broker_address", ""}, {"port", 1883},
            {"username", ""},   {"password", ""},       {"topic", ""},
            {"client_id", ""},  {"use_tls", false},     {"insecure_skip_verify", false},
            {"ca_cert", ""},    {"client_cert", ""},    {"client_key", ""}};
}

nlohmann::json defaultProtocolsOcpp()
{
    return {{"enabled", false},
            {"version", "1.6"},
            {"station_id", ""},
            {"heartbeat_interval", 30},
            {"ocpp16", defaultOcppVersionBlock()},
            {"ocpp20", defaultOcppVersionBlock()}};
}

nlohmann::json loadProtocolsConfig()
{
    nlohmann::json section = ConfigManager::instance().getSection(kSection);
    if (!section.is_object()) {
        section = nlohmann::json::object();
    }
    const auto access = section.find("user_access");
    if (access == section.end()) {
        section["user_access"] = {{"modbus_tcp", false}, {"mqtt", false}, {"ocpp", false}};
    } else if (access->is_object() && !access->contains("ocpp")) {
        (*access)["ocpp"] = false;
    }
    const auto modbus = section.find("modbus_tcp");
    if (modbus == section.end()) {
        section["modbus_tcp"] = {{"enabled", false}};
    } else if (modbus->is_object()) {
        // The Modbus TCP server listens where it is built to; a stored port is not a setting.
        modbus->erase("port");
    }
    if (!section.contains("mqtt")) {
        section["mqtt"] = defaultProtocolsMqtt();
    }
    if (!section.contains("ocpp")) {
        section["ocpp"] = defaultProtocolsOcpp();
    }
    return section;
}

stl::Mutex& protocolsSectionLock()
{
    static stl::Mutex s_lock{stl::String("protocols_section")};
    return s_lock;
}

const std::vector<ProtocolsKey>& protocolsKnownKeys()
{
    using K = ProtocolsKeyKindE;
    static const std::vector<ProtocolsKey> s_keys = [] {
        std::vector<ProtocolsKey> keys = {
            {{"user_access", nullptr, "modbus_tcp"}, K::Boolean},
            {{"user_access", nullptr, "mqtt"}, K::Boolean},
            {{"user_access", nullptr, "ocpp"}, K::Boolean},
            {{"modbus_tcp", nullptr, "enabled"}, K::Boolean},
            {{"mqtt", nullptr, "enabled"}, K::Boolean},
            {{"mqtt", nullptr, "broker_address"}, K::String},
            {{"mqtt", nullptr, "port"}, K::Port},
            {{"mqtt", nullptr, "username"}, K::String},
            {{"mqtt", nullptr, "password"}, K::String},
            {{"mqtt", nullptr, "topic"}, K::String},
            {{"mqtt", nullptr, "client_id"}, K::String},
            {{"mqtt", nullptr, "use_tls"}, K::Boolean},
            {{"mqtt", nullptr, "insecure_skip_verify"}, K::Boolean},
            {{"ocpp", nullptr, "enabled"}, K::Boolean},
            {{"ocpp", nullptr, "version"}, K::String},
            {{"ocpp", nullptr, "station_id"}, K::String},
            {{"ocpp", nullptr, "heartbeat_interval"}, K::NonNegativeInteger},
        };
        for (const char* version : {"ocpp16", "ocpp20"}) {
            for (const char* path : {"server_url", "ca_cert", "client_cert", "client_key"}) {
                keys.push_back({{"ocpp", version, path}, K::String});
            }
            for (const char* flag : {"use_ssl", "insecure_skip_verify"}) {
                keys.push_back({{"ocpp", version, flag}, K::Boolean});
            }
            for (const char* seconds : {"websocket_ping_interval", "transaction_request_timeout"}) {
                keys.push_back({{"ocpp", version, seconds}, K::NonNegativeInteger});
            }
        }
        // The OCPP secrets: the 1.6 authorization key and the 2.0.1 Basic password; and the 1.6
        // security profile that decides whether the key is sent.
        keys.push_back({{"ocpp", "ocpp16", "authorization_key"}, K::String});
        keys.push_back({{"ocpp", "ocpp16", "security_profile"}, K::SecurityProfile});
        keys.push_back({{"ocpp", "ocpp20", "basic_auth_password"}, K::String});
        return keys;
    }();
    return s_keys;
}

namespace {

bool hasKind(const nlohmann::json& value, ProtocolsKeyKindE kind)
{
    switch (kind) {
    case ProtocolsKeyKindE::Boolean:
        return value.is_boolean();
    case ProtocolsKeyKindE::String:
        return value.is_string();
    // Whole numbers only: integerOf alone would take a fraction, truncated.
    case ProtocolsKeyKindE::Port: {
        uint16_t port = 0;
        return value.is_number_integer() && number::integerOf(value, port) && port >= 1;
    }
    case ProtocolsKeyKindE::NonNegativeInteger: {
        int32_t number = 0;
        return value.is_number_integer() && number::integerOf(value, number) && number >= 0;
    }
    case ProtocolsKeyKindE::SecurityProfile: {
        int32_t profile = -1;
        return value.is_number_integer() && number::integerOf(value, profile) && profile >= 0 && profile <= 3;
    }
    }
    return false;
}

// The object `path` names inside `root`, or null when it is missing or not an object.
const nlohmann::json* holder(const nlohmann::json& root, const ProtocolsKeyPath& path)
{
    const auto member = root.find(path.member);
    if (member == root.end() || !member->is_object()) {
        return nullptr;
    }
    if (path.sub == nullptr) {
        return &*member;
    }
    const auto sub = member->find(path.sub);
    return sub == member->end() || !sub->is_object() ? nullptr : &*sub;
}

}  // namespace

std::string protocolsFirstBadKey(const nlohmann::json& body, std::initializer_list<const char*> members)
{
    if (!body.is_object()) {
        return "body";
    }
    for (const char* name : members) {
        const auto member = body.find(name);
        if (member == body.end()) {
            continue;
        }
        if (!member->is_object()) {
            return name;
        }
        if (std::string(name) == "ocpp") {
            for (const char* version : {"ocpp16", "ocpp20"}) {
                const auto sub = member->find(version);
                if (sub != member->end() && !sub->is_object()) {
                    return std::string(name) + "." + version;
                }
            }
        }
    }
    for (const ProtocolsKey& known : protocolsKnownKeys()) {
        bool checked = false;
        for (const char* name : members) {
            checked = checked || std::string(name) == known.path.member;
        }
        const nlohmann::json* object = checked ? holder(body, known.path) : nullptr;
        if (object == nullptr) {
            continue;
        }
        const auto value = object->find(known.path.key);
        if (value != object->end() && !hasKind(*value, known.kind)) {
            std::string place = known.path.member;
            if (known.path.sub != nullptr) {
                place += std::string(".") + known.path.sub;
            }
            return place + "." + known.path.key;
        }
    }
    return std::string();
}

const std::vector<ProtocolsKeyPath>& protocolsWriteOnlyKeys()
{
    static const std::vector<ProtocolsKeyPath> s_keys = {
        {"mqtt", nullptr, "password"},
        {"ocpp", "ocpp16", "authorization_key"},
        {"ocpp", "ocpp20", "basic_auth_password"},
    };
    return s_keys;
}

void removeWriteOnlyKeys(nlohmann::json& section)
{
    if (!section.is_object()) {
        return;
    }
    for (const ProtocolsKeyPath& path : protocolsWriteOnlyKeys()) {
        auto member = section.find(path.member);
        if (member == section.end() || !member->is_object()) {
            continue;
        }
        if (path.sub == nullptr) {
            member->erase(path.key);
            continue;
        }
        auto sub = member->find(path.sub);
        if (sub != member->end() && sub->is_object()) {
            sub->erase(path.key);
        }
    }
}

bool isWriteOnlyKeyName(const std::string& name)
{
    for (const ProtocolsKeyPath& path : protocolsWriteOnlyKeys()) {
        if (name == path.key) {
            return true;
        }
    }
    return false;
}

bool saveProtocolsConfig(const nlohmann::json& section)
{
    ConfigManager& config = ConfigManager::instance();
    config.setSection(kSection, section);
    config.markDirty();
    if (config.saveIfDirty() != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to save protocols config");
        return false;
    }
    return true;
}

}  // namespace zarn::http
