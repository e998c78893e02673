#include "zarn/http/protocols_config.h"

#include "log/logging.h"
#include "zarn/config_manager.h"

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
