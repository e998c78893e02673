// The interface through which the charge-point registry reaches the charge points of one maker's
// controllers: the registry finds the vendor manager that owns a charge point and hands it the
// authorizations and their ends.
//
// Lock: none here. The registry never calls a vendor manager while holding its own lock
// (cpMutex); an implementation may therefore call back into the registry.
#pragma once

#include "stl/error.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/zarn_enums.h"

namespace zarn::cp {

class IVendorManager {
public:
    virtual ~IVendorManager() = default;

    // True when this manager drives the charge point.
    virtual bool ownsCP(InternalId id) const = 0;
    virtual stl::ErrorE authorize(InternalId id, const stl::String& token, common::AuthorizedByE source) = 0;
    // Makes the controller hold an authorization that the registry already records (a session
    // taken up after a restart, an authorization repeated with its token): nothing when the
    // controller holds it, else it is sent again; `sessionRunning` says that a charging session
    // is open on the charge point. Controllers that keep no authorization of their own hold
    // whatever the registry records: Ok.
    virtual stl::ErrorE holdAuthorization(InternalId /*id*/, const stl::String& /*token*/,
                                          common::AuthorizedByE /*source*/, bool /*sessionRunning*/)
    {
        return stl::ErrorE::Ok;
    }
    virtual stl::ErrorE deauthorize(InternalId id) = 0;
    virtual stl::ErrorE deauthorize(const stl::String& token) = 0;
    virtual stl::ErrorE pauseCharging(const stl::String& token) = 0;
    virtual stl::ErrorE resumeCharging(const stl::String& token) = 0;
};

}  // namespace zarn::cp
