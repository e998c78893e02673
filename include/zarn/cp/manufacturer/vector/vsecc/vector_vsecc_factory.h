// The factory of Vector vSECC DC charge points and their vendor manager. The station has no
// driver for these controllers: the factory registers DC charge points without a current
// consumer and keeps their identifiers (connector n is the n-th created); the vendor manager
// only logs the authorizations it is asked for.
//
// Lock: m_lock (stl::Mutex "vectorFactory", not recursive) guards the identifier list and the
// creations under way. It is a leaf: no registry operation is called while it is held, so it may
// be taken with cpMutex held (the start-up restore) and by the vendor manager without it.
#pragma once

#include <cstdint>
#include <vector>

#include "stl/mutex.h"
#include "zarn/cp/icp_factory.h"
#include "zarn/cp/vendor_manager.h"

namespace zarn::cp {

class VectorVSECCFactory final : public ICPFactory {
public:
    static constexpr uint64_t kMaxCount = 8;

    static VectorVSECCFactory& instance();

    VendorE vendor() const override { return VendorE::Vector; }
    stl::String vendorName() const override { return stl::String("vector"); }
    // A non-empty "manufacturer" must be "vector"; without one, a "current_flow" of "dc" (any case).
    bool canCreate(const nlohmann::json& config) const override;
    // MaximumItemCountReached beyond 8 charge points; at run time the registry's error when it
    // refuses the identifier (nothing else changes then).
    CPCreationResult create(const CPCreationContext& context) override;
    stl::ErrorE remove(InternalId id, bool force) override;
    stl::ErrorE update(InternalId id, const nlohmann::json& config, PrivilegesE privileges) override;
    CurrentConsumerBase* getConsumer(InternalId id) override;
    bool exists(InternalId id) const override;
    uint64_t count() const override;
    uint64_t maxCount() const override { return kMaxCount; }

    // The connector number of a charge point: its place in the creation order plus 1; 0 when the
    // factory does not hold it.
    uint32_t connectorNumber(InternalId id) const;

private:
    VectorVSECCFactory() = default;

    mutable stl::Mutex m_lock{stl::String("vectorFactory")};
    std::vector<InternalId> m_ids;  // creation order
    uint64_t m_creating = 0;        // creations under way, counted against the maximum
};

namespace vector::vsecc {

class VectorVendorManager final : public IVendorManager {
public:
    static VectorVendorManager& instance();

    bool ownsCP(InternalId id) const override;
    // Logged for the charge point's connector; nothing is sent. NotFound for a charge point the
    // factory does not hold.
    stl::ErrorE authorize(InternalId id, const stl::String& token, common::AuthorizedByE source) override;
    stl::ErrorE deauthorize(InternalId id) override;
    stl::ErrorE deauthorize(const stl::String& token) override;     // NotFound
    stl::ErrorE pauseCharging(const stl::String& token) override;   // NotSupported
    stl::ErrorE resumeCharging(const stl::String& token) override;  // NotSupported

private:
    VectorVendorManager() = default;
};

}  // namespace vector::vsecc

}  // namespace zarn::cp
