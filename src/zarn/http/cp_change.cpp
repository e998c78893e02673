#include "zarn/http/cp_change.h"

#include <utility>
#include <vector>

#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/http/device_endpoint_frame.h"

namespace zarn::http {

namespace {

constexpr const char* kSection = "charging_points";

}  // namespace

stl::Mutex& cpChangeMutex()
{
    static stl::Mutex s_mutex{stl::String("cpChange")};
    return s_mutex;
}

uint32_t requestedConnector(const nlohmann::json& body)
{
    if (!body.is_object()) {
        return 0;
    }
    const auto it = body.find("connector_id");
    if (it == body.end()) {
        return 0;
    }
    if (it->is_number_unsigned()) {
        return static_cast<uint32_t>(it->get<uint64_t>());
    }
    if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        return static_cast<uint32_t>(it->get<int64_t>());
    }
    return 0;
}

std::string connectorClash(uint32_t connector, stl::Optional<cp::InternalId> self)
{
    if (connector == 0) {
        return std::string();
    }
    const stl::Optional<cp::InternalId> holder = cp::GeneralCPManager::instance().findByConnectorId(connector);
    if (!holder.hasValue() || (self.hasValue() && *holder == *self)) {
        return std::string();
    }
    return "connector_id " + std::to_string(connector) + " is already used by CP " + std::to_string(holder->value());
}

stl::ErrorE adoptEntry(cp::InternalId id, const nlohmann::json& entry)
{
    return cp::GeneralCPManager::instance().updateVendorConfigsAndSave({{id, entry}});
}

stl::ErrorE persistEntryKeys(cp::InternalId id, const nlohmann::json& keys)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const nlohmann::json stored = registry.vendorConfigJsonGet(id);
    if (stored.is_object() && !stored.empty()) {
        return registry.updateVendorConfigsAndSave({{id, keys}});
    }
    return ConfigManager::instance().saveIfDirty();
}

bool eraseConfigEntry(cp::InternalId id)
{
    ConfigManager::LockedSection section = ConfigManager::instance().lockArraySection(kSection);
    nlohmann::json& entries = section.get();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it->is_object()) {
            continue;
        }
        const auto key = it->find("internal_id");
        if (key == it->end()) {
            continue;
        }
        const stl::Optional<cp::InternalId> entryId = readDeviceId(*key);
        if (entryId.hasValue() && *entryId == id) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace zarn::http
