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

stl::Optional<uint32_t> requestedConnector(const nlohmann::json& body)
{
    if (!body.is_object()) {
        return stl::Optional<uint32_t>();
    }
    const auto it = body.find("connector_id");
    if (it == body.end()) {
        return stl::Optional<uint32_t>();
    }
    uint64_t number = 0;
    if (it->is_number_unsigned()) {
        number = it->get<uint64_t>();
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        number = static_cast<uint64_t>(it->get<int64_t>());
    } else {
        return stl::Optional<uint32_t>();
    }
    const auto connector = static_cast<uint32_t>(number);
    return connector == 0 ? stl::Optional<uint32_t>() : stl::Optional<uint32_t>(connector);
}

stl::Optional<cp::InternalId> connectorHolder(uint32_t connector, stl::Optional<cp::InternalId> self)
{
    const stl::Optional<cp::InternalId> holder = cp::GeneralCPManager::instance().findByConnectorId(connector);
    if (!holder.hasValue() || (self.hasValue() && *holder == *self)) {
        return stl::Optional<cp::InternalId>();
    }
    return holder;
}

std::string connectorClashText(uint32_t connector, cp::InternalId holder)
{
    return "connector_id " + std::to_string(connector) + " is already used by CP " + std::to_string(holder.value());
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
