#include "zarn/cp/manufacturer/dorvane/evse/dorvane_vendor_manager.h"

#include "zarn/cp/manufacturer/dorvane/evse/evse_enums.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"

namespace zarn::cp {

DorvaneVendorManager& DorvaneVendorManager::instance()
{
    static DorvaneVendorManager manager;
    return manager;
}

bool DorvaneVendorManager::ownsCP(InternalId id) const
{
    return EVSEManager::instance().getConsumer(id) != nullptr;
}

stl::ErrorE DorvaneVendorManager::authorize(InternalId id, const stl::String& token, common::AuthorizedByE source)
{
    return EVSEManager::instance().tryAuthorize(id, token, hardware::evse::fromAuthorizedBy(source));
}

stl::ErrorE DorvaneVendorManager::holdAuthorization(InternalId id, const stl::String& token,
                                                    common::AuthorizedByE source, bool sessionRunning)
{
    return EVSEManager::instance().holdAuthorization(id, token, hardware::evse::fromAuthorizedBy(source),
                                                     sessionRunning);
}

stl::ErrorE DorvaneVendorManager::deauthorize(InternalId id)
{
    return EVSEManager::instance().deauthorize(id, stl::String());
}

stl::ErrorE DorvaneVendorManager::deauthorize(const stl::String& token)
{
    return EVSEManager::instance().deauthorize(token);
}

stl::ErrorE DorvaneVendorManager::pauseCharging(const stl::String& token)
{
    return EVSEManager::instance().pauseCharging(token);
}

stl::ErrorE DorvaneVendorManager::resumeCharging(const stl::String& token)
{
    return EVSEManager::instance().resumeCharging(token);
}

}  // namespace zarn::cp
