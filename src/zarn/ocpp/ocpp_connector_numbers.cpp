#include "zarn/ocpp/ocpp_connector_numbers.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "log/logging.h"
#include "parsers/json.h"
#include "zarn/config_manager.h"

namespace zarn {

namespace {

constexpr const char* kConnectors = "connectors";

// An unsigned JSON number that fits `limit`; 0 otherwise.
uint64_t numberOf(const nlohmann::json& entry, const char* key, uint64_t limit)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_unsigned()) {
        return 0;
    }
    const uint64_t value = it->get<uint64_t>();
    return value <= limit ? value : 0;
}

}  // namespace

OcppConnectorMap OcppConnectorNumbers::load(const std::vector<cp::InternalId>& registered,
                                            const std::vector<cp::InternalId>& configured) const
{
    nlohmann::json document;
    std::error_code error;
    if (!std::filesystem::exists(m_path, error) && !std::filesystem::exists(m_path + ".backup", error)) {
        // The first start that keeps numbers: the ones earlier versions gave, by internal id.
        const OcppConnectorMap first(registered);
        LOG_INFO("OCPP: {} charge point(s) numbered by internal id; the numbers are kept from now on",
                 registered.size());
        save(first);
        return first;
    }
    std::vector<std::pair<unsigned int, cp::InternalId>> numbers;
    if (stl::parser::JSON_load(m_path, document) != stl::ErrorE::Ok || !document.is_object() ||
        !document.value(kConnectors, nlohmann::json()).is_array()) {
        LOG_WARN("OCPP: {} cannot be read; the charge points are numbered anew", m_path);
    } else {
        for (const nlohmann::json& entry : document[kConnectors]) {
            if (!entry.is_object()) {
                continue;
            }
            const auto connector =
                static_cast<unsigned int>(numberOf(entry, "connector", std::numeric_limits<int32_t>::max()));
            const cp::InternalId id(static_cast<cp::InternalId::ValueT>(
                numberOf(entry, "internal_id", std::numeric_limits<cp::InternalId::ValueT>::max())));
            const bool held = std::find(registered.begin(), registered.end(), id) != registered.end() ||
                              std::find(configured.begin(), configured.end(), id) != configured.end();
            if (connector != 0 && id.isSet() && held) {
                numbers.emplace_back(connector, id);
            }
        }
    }
    const OcppConnectorMap map = OcppConnectorMap::restore(numbers, registered);
    std::sort(numbers.begin(), numbers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (map.numbers() != numbers) {
        save(map);
    }
    return map;
}

bool OcppConnectorNumbers::save(const OcppConnectorMap& map) const
{
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [connector, id] : map.numbers()) {
        entries.push_back({{"connector", connector}, {"internal_id", id.value()}});
    }
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(m_path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
    }
    if (stl::parser::JSON_save(m_path, nlohmann::json{{kConnectors, entries}}) != stl::ErrorE::Ok) {
        LOG_WARN("OCPP: cannot write {}; the connector numbers hold until the next start", m_path);
        return false;
    }
    return true;
}

std::vector<cp::InternalId> configuredChargePoints()
{
    std::vector<cp::InternalId> ids;
    const nlohmann::json section = ConfigManager::instance().getSection("charging_points");
    if (!section.is_array()) {
        return ids;
    }
    for (const nlohmann::json& entry : section) {
        if (!entry.is_object()) {
            continue;
        }
        const cp::InternalId id(static_cast<cp::InternalId::ValueT>(
            numberOf(entry, "internal_id", std::numeric_limits<cp::InternalId::ValueT>::max())));
        if (id.isSet()) {
            ids.push_back(id);
        }
    }
    return ids;
}

}  // namespace zarn
