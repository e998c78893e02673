// Factory and vendor manager of Vector vSECC DC charge points.
#include "zarn/cp/manufacturer/vector/vsecc/vector_vsecc_factory.h"

#include <algorithm>

#include "log/logging.h"
#include "zarn/cp/cp_config.h"
#include "zarn/cp/general_cp_manager.h"

namespace zarn::cp {

// ----- factory ------------------------------------------------------------------------------

VectorVSECCFactory& VectorVSECCFactory::instance()
{
    static VectorVSECCFactory s_instance;
    return s_instance;
}

bool VectorVSECCFactory::canCreate(const nlohmann::json& config) const
{
    const stl::Optional<stl::String> manufacturer = configText(config, "manufacturer");
    if (manufacturer.hasValue() && !manufacturer->empty()) {
        return manufacturer->ciCompare("vector") == 0;
    }
    const stl::Optional<stl::String> flow = configText(config, "current_flow");
    return flow.hasValue() && flow->ciCompare("dc") == 0;
}

CPCreationResult VectorVSECCFactory::create(const CPCreationContext& context)
{
    CPCreationResult result;
    LOG_INFO("VectorVSECCFactory::create - Creating Vector vSECC CP");
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (m_ids.size() + m_creating >= kMaxCount) {
            result.status = stl::ErrorE::MaximumItemCountReached;
            result.message = stl::String("Maximum Vector vSECC CP count reached");
            LOG_ERROR("Cannot create Vector CP - maximum count reached ({})", kMaxCount);
            return result;
        }
        ++m_creating;
    }
    const auto releaseSlot = [this] {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        --m_creating;
    };

    const bool generated = !context.internalId.isSet();
    const InternalId id = generated ? InternalId::generate() : context.internalId;
    if (!generated) {
        InternalId::reserve(id);
    }

    GeneralCPManager& registry = GeneralCPManager::instance();
    if (!context.fromConfig) {
        // An identifier that another charge point holds is refused: taking it over would
        // overwrite that charge point's configuration.
        const stl::ErrorE registered = registry.registerCP(id, common::CurrentFlowE::DC, nullptr);
        if (registered != stl::ErrorE::Ok) {
            if (generated) {
                InternalId::release(id);
            }
            releaseSlot();
            result.status = registered;
            result.message = stl::String("Failed to register Vector vSECC CP");
            LOG_ERROR("Cannot create Vector CP {} - registration refused: {}", id.value(),
                      static_cast<uint32_t>(registered));
            return result;
        }
    }

    const nlohmann::json& config = context.config;
    if (config.is_object() && !config.empty()) {
        general::DeveloperConfig developer;
        // At run time the registered record's defaults (the DC power values) are the base.
        if (!context.fromConfig) {
            registry.developerGetConfig(id, developer);
        }
        developer.deserialize(config);
        developer.manufacturer.set(stl::String("vector"));
        if (!context.fromConfig) {
            registry.developerSetConfig(id, developer);
        }
        LOG_INFO("VectorVSECCFactory: Populated config for CP {} - name: {}, outlet_type: {}, outlet_standard: {}",
                 id.value(), developer.name.get(), developer.outlet_type.get(), developer.outlet_standard.get());
    }

    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_ids.push_back(id);
        --m_creating;
    }
    result.internalId = id;
    LOG_INFO("VectorVSECCFactory: Created Vector vSECC CP with internal_id {}", id.value());
    return result;
}

stl::ErrorE VectorVSECCFactory::remove(InternalId id, bool force)
{
    LOG_INFO("VectorVSECCFactory::remove - Removing Vector CP {}", id.value());
    if (!exists(id)) {
        LOG_ERROR("Vector CP {} not found for removal", id.value());
        return stl::ErrorE::NotFound;
    }
    const stl::ErrorE removed = GeneralCPManager::instance().removeCP(id, force);
    if (removed != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to remove Vector CP from GeneralCPManager: {}", static_cast<uint32_t>(removed));
        return removed;
    }
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_ids.erase(std::remove(m_ids.begin(), m_ids.end(), id), m_ids.end());
    }
    LOG_INFO("VectorVSECCFactory: Removed Vector CP {}", id.value());
    return stl::ErrorE::Ok;
}

stl::ErrorE VectorVSECCFactory::update(InternalId id, const nlohmann::json& config, PrivilegesE privileges)
{
    LOG_INFO("VectorVSECCFactory::update - Updating Vector CP {}", id.value());
    if (!exists(id)) {
        LOG_ERROR("Vector CP {} not found for update", id.value());
        return stl::ErrorE::NotFound;
    }
    return GeneralCPManager::instance().updateCP(id, config, privileges);
}

CurrentConsumerBase* VectorVSECCFactory::getConsumer(InternalId /*id*/)
{
    return nullptr;
}

bool VectorVSECCFactory::exists(InternalId id) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}

uint64_t VectorVSECCFactory::count() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_ids.size();
}

uint32_t VectorVSECCFactory::connectorNumber(InternalId id) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = std::find(m_ids.begin(), m_ids.end(), id);
    return it == m_ids.end() ? 0U : static_cast<uint32_t>(it - m_ids.begin()) + 1U;
}

// ----- vendor manager -----------------------------------------------------------------------

namespace vector::vsecc {

VectorVendorManager& VectorVendorManager::instance()
{
    static VectorVendorManager s_instance;
    return s_instance;
}

bool VectorVendorManager::ownsCP(InternalId id) const
{
    return VectorVSECCFactory::instance().exists(id);
}

stl::ErrorE VectorVendorManager::authorize(InternalId id, const stl::String& /*token*/,
                                           common::AuthorizedByE /*source*/)
{
    const uint32_t connector = VectorVSECCFactory::instance().connectorNumber(id);
    if (connector == 0) {
        if (ownsCP(id)) {
            LOG_WARN("[VectorVendorManager] No connector ID for CP {}", id.value());
        }
        return stl::ErrorE::NotFound;
    }
    LOG_INFO("[VectorVendorManager] Authorize requested for connector {}", connector);
    return stl::ErrorE::Ok;
}

stl::ErrorE VectorVendorManager::deauthorize(InternalId id)
{
    const uint32_t connector = VectorVSECCFactory::instance().connectorNumber(id);
    if (connector == 0) {
        return stl::ErrorE::NotFound;
    }
    LOG_INFO("[VectorVendorManager] Deauthorize requested for connector {}", connector);
    return stl::ErrorE::Ok;
}

stl::ErrorE VectorVendorManager::deauthorize(const stl::String& /*token*/)
{
    return stl::ErrorE::NotFound;
}

stl::ErrorE VectorVendorManager::pauseCharging(const stl::String& /*token*/)
{
    return stl::ErrorE::NotSupported;
}

stl::ErrorE VectorVendorManager::resumeCharging(const stl::String& /*token*/)
{
    return stl::ErrorE::NotSupported;
}

}  // namespace vector::vsecc

}  // namespace zarn::cp
