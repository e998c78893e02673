#include "zarn/protocol/protocol_proxy_manager.h"

#include <utility>

#include "log/logging.h"

namespace zarn::protocol {

ProtocolProxyManager& ProtocolProxyManager::instance()
{
    static ProtocolProxyManager s_instance;
    return s_instance;
}

void ProtocolProxyManager::registerService(stl::UniquePtr<IProtocolService> service)
{
    if (!service) {
        return;
    }
    stl::UniquePtr<IProtocolService> replaced;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        LOG_INFO("ProtocolProxyManager: registering service '{}'", service->name());
        stl::UniquePtr<IProtocolService>& slot = m_services[service->type()];
        replaced = std::move(slot);
        slot = std::move(service);
    }
    // A replaced service may join its threads while it goes: never under the manager lock.
    replaced.reset();
}

IProtocolService* ProtocolProxyManager::getService(ProtocolTypeE type)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_services.find(type);
    return it == m_services.end() ? nullptr : it->second.get();
}

bool ProtocolProxyManager::withServiceConst(ProtocolTypeE type,
                                            const std::function<void(const IProtocolService&)>& reader) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    const auto it = m_services.find(type);
    if (it == m_services.end()) {
        return false;
    }
    reader(*it->second);
    return true;
}

std::vector<ProtocolTypeE> ProtocolProxyManager::registeredTypes() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<ProtocolTypeE> types;
    types.reserve(m_services.size());
    for (const auto& entry : m_services) {
        types.push_back(entry.first);
    }
    return types;
}

}  // namespace zarn::protocol
