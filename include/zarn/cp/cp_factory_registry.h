// The station's charge-point factories, one per charge-controller maker, and the choice of the
// factory that takes a given charge-point configuration.
//
// Lock: mutex (stl::Mutex "cpFactoryRegistry", not recursive) guards `factories`. It is taken
// after the charge-point registry's cpMutex (the start-up restore asks for the factory count and
// chooses factories while holding cpMutex) and is held for the whole of findFactory, including the
// factories' canCreate; a factory's create, remove and update run without it.
#pragma once

#include <cstddef>
#include <map>

#include <nlohmann/json.hpp>

#include "stl/mutex.h"
#include "zarn/cp/icp_factory.h"

namespace zarn::cp {

class CPFactoryRegistry {
public:
    static CPFactoryRegistry& instance();

    CPFactoryRegistry(const CPFactoryRegistry&) = delete;
    CPFactoryRegistry& operator=(const CPFactoryRegistry&) = delete;

    // Adds a factory under its vendor(); a null factory or a second one for the same vendor is
    // refused with a warning, and the first one stays. Factories are not owned.
    void registerFactory(ICPFactory* factory);
    // The factory registered for the vendor, or null.
    ICPFactory* getFactory(VendorE vendor) const;
    // The number of registered factories.
    size_t factoryCount() const;
    // The factory for a charge-point configuration: the one its "manufacturer" names, otherwise
    // the first (in vendor order) whose canCreate accepts it; null when none does. A
    // "manufacturer" that is not a string throws nlohmann::json::type_error, as does any key of
    // the wrong type a factory's canCreate reads.
    ICPFactory* findFactory(const nlohmann::json& config) const;
    // findFactory on the context's config, then that factory's create; NotFound with the message
    // "No factory found for this configuration" when there is none.
    CPCreationResult createCP(const CPCreationContext& context) const;

private:
    CPFactoryRegistry() = default;

    mutable stl::Mutex mutex{stl::String("cpFactoryRegistry")};
    std::map<VendorE, ICPFactory*> factories;  // ascending vendor value
};

}  // namespace zarn::cp
