// The registry's start-up (the factory registrars, init) and its members of the persistence,
// bootstrap and restoration that CPPersistence carries out: these take cpMutex where their
// callers do not hold it, and make the vendor-manager calls of the restoration after its release.
#include <utility>

#include "log/logging.h"
#include "zarn/cp/cp_factory_registry.h"
#include "zarn/cp/general_cp_manager.h"

namespace zarn::cp {

// ----- start-up -----------------------------------------------------------------------------

void GeneralCPManager::init()
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    LOG_INFO("[GeneralCPManager] Initializing...");
    registerFactories();
    if (configLoad() != stl::ErrorE::Ok) {
        LOG_WARN("[GeneralCPManager] Failed to load CP config, using defaults");
    }
    const stl::ErrorE bootstrap = bootstrapFromConfig();
    if (bootstrap != stl::ErrorE::Ok) {
        LOG_WARN("[GeneralCPManager] CP bootstrap from config returned: {}", static_cast<uint32_t>(bootstrap));
    }
    LOG_INFO("[GeneralCPManager] Initialized with {} charging points", cps.size());
}

void GeneralCPManager::addFactoryRegistrar(FactoryRegistrar registrar)
{
    factoryRegistrars.push_back(std::move(registrar));
}

void GeneralCPManager::registerFactories()
{
    LOG_INFO("[GeneralCPManager] Registering CP factories...");
    CPFactoryRegistry& factories = CPFactoryRegistry::instance();
    for (FactoryRegistrar& registrar : factoryRegistrars) {
        if (registrar) {
            registrar(factories);
        }
    }
    if (factories.factoryCount() > 0) {
        LOG_INFO("[GeneralCPManager] CP factories registered successfully");
    } else {
        LOG_WARN("[GeneralCPManager] No CP factories were registered");
    }
}

// ----- persistence --------------------------------------------------------------------------

stl::ErrorE GeneralCPManager::configLoad()
{
    return persistence.load();
}

stl::ErrorE GeneralCPManager::configSave() const
{
    return persistence.save();
}

stl::ErrorE GeneralCPManager::bootstrapFromConfig()
{
    return persistence.bootstrap();
}

void GeneralCPManager::mirrorPersistedKeys(nlohmann::json& entry, const general::DeveloperConfig& config)
{
    CPPersistence::mirrorPersistedKeys(entry, config);
}

void GeneralCPManager::keepUnheldEntry(const nlohmann::json& entry)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    persistence.keepUnheldEntry(entry);
}

stl::ErrorE GeneralCPManager::removeUnheldEntry(InternalId id)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    return persistence.removeUnheldEntry(id);
}

stl::ErrorE GeneralCPManager::updateVendorConfigsAndSave(
    const std::vector<std::pair<InternalId, nlohmann::json>>& updates)
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    return persistence.mergeVendorConfigs(updates);
}

// ----- sessions across a restart ------------------------------------------------------------

void GeneralCPManager::restoreInterruptedSessions(bool restore, long maxDowntimeSec)
{
    std::vector<CPPersistence::RestoredSession> restored;
    {
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        restored = persistence.restoreInterruptedSessions(restore, maxDowntimeSec);
    }
    // The controller takes each session up before it next polls its board: a board that is not
    // told would be sent "not enabled" while the registry shows the session authorized.
    for (const CPPersistence::RestoredSession& session : restored) {
        IVendorManager* manager = findVendorManager(session.cpId);
        if (manager == nullptr) {
            continue;
        }
        const stl::ErrorE held = manager->holdAuthorization(session.cpId, session.token, session.source, true);
        if (held == stl::ErrorE::Ok) {
            continue;
        }
        LOG_WARN("[GeneralCPManager] Controller of CP {} did not take up the restored session ({}); closing it",
                 session.cpId.value(), static_cast<uint32_t>(held));
        stl::LockGuard<stl::Mutex> guard(cpMutex);
        persistence.closeRefusedSession(session.cpId);
    }
}

void GeneralCPManager::finalizeAllActiveSessions()
{
    stl::LockGuard<stl::Mutex> guard(cpMutex);
    persistence.finalizeAllActiveSessions();
}

}  // namespace zarn::cp
