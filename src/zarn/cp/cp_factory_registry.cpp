// The factory registry and the maker texts.
#include "zarn/cp/cp_factory_registry.h"

#include "log/logging.h"

namespace zarn::cp {

VendorE stringToVendor(const stl::String& text)
{
    if (text.ciCompare("dorvane") == 0) {
        return VendorE::Dorvane;
    }
    if (text.ciCompare("vector") == 0) {
        return VendorE::Vector;
    }
    if (text.ciCompare("simulator") == 0) {
        return VendorE::Simulator;
    }
    return VendorE::Unknown;
}

stl::Optional<stl::String> configText(const nlohmann::json& config, const char* key)
{
    if (!config.is_object()) {
        return stl::Optional<stl::String>();
    }
    const auto it = config.find(key);
    if (it == config.end()) {
        return stl::Optional<stl::String>();
    }
    return stl::Optional<stl::String>(stl::String(it->get_ref<const std::string&>().c_str()));
}

CPFactoryRegistry& CPFactoryRegistry::instance()
{
    static CPFactoryRegistry s_instance;
    return s_instance;
}

void CPFactoryRegistry::registerFactory(ICPFactory* factory)
{
    if (factory == nullptr) {
        LOG_WARN("Attempted to register null factory");
        return;
    }
    stl::LockGuard<stl::Mutex> guard(mutex);
    const VendorE vendor = factory->vendor();
    if (factories.count(vendor) != 0) {
        LOG_WARN("Factory for vendor {} already registered", factory->vendorName());
        return;
    }
    factories.emplace(vendor, factory);
    LOG_INFO("Registered CP factory for vendor: {}", factory->vendorName());
}

ICPFactory* CPFactoryRegistry::getFactory(VendorE vendor) const
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    const auto it = factories.find(vendor);
    return it == factories.end() ? nullptr : it->second;
}

size_t CPFactoryRegistry::factoryCount() const
{
    stl::LockGuard<stl::Mutex> guard(mutex);
    return factories.size();
}

ICPFactory* CPFactoryRegistry::findFactory(const nlohmann::json& config) const
{
    // The guard releases the lock also when a wrongly typed key throws out of the search.
    stl::LockGuard<stl::Mutex> guard(mutex);
    const stl::Optional<stl::String> manufacturer = configText(config, "manufacturer");
    if (manufacturer.hasValue()) {
        const VendorE vendor = stringToVendor(*manufacturer);
        if (vendor != VendorE::Unknown) {
            const auto it = factories.find(vendor);
            if (it != factories.end()) {
                return it->second;
            }
        }
    }
    for (const auto& entry : factories) {
        if (entry.second->canCreate(config)) {
            return entry.second;
        }
    }
    return nullptr;
}

CPCreationResult CPFactoryRegistry::createCP(const CPCreationContext& context) const
{
    ICPFactory* factory = findFactory(context.config);
    if (factory == nullptr) {
        LOG_ERROR("No factory found for CP creation");
        CPCreationResult result;
        result.status = stl::ErrorE::NotFound;
        result.message = stl::String("No factory found for this configuration");
        return result;
    }
    return factory->create(context);
}

}  // namespace zarn::cp
