// The vendor manager of Dorvane boards: routes the registry's authorizations and their ends to
// the EVSE manager, translating the charge-point authorization source into the board's.
//
// Lock: none of its own (no data); it relies on the EVSE manager's lock. The registry calls it
// only while it holds none of its own locks.
#pragma once

#include "zarn/cp/vendor_manager.h"

namespace zarn::cp {

class DorvaneVendorManager final : public IVendorManager {
public:
    static DorvaneVendorManager& instance();

    bool ownsCP(InternalId id) const override;
    stl::ErrorE authorize(InternalId id, const stl::String& token, common::AuthorizedByE source) override;
    stl::ErrorE holdAuthorization(InternalId id, const stl::String& token, common::AuthorizedByE source,
                                  bool sessionRunning) override;
    // Unconditional: whatever authorized the board.
    stl::ErrorE deauthorize(InternalId id) override;
    stl::ErrorE deauthorize(const stl::String& token) override;
    stl::ErrorE pauseCharging(const stl::String& token) override;
    stl::ErrorE resumeCharging(const stl::String& token) override;

private:
    DorvaneVendorManager() = default;
};

}  // namespace zarn::cp
