// The factory of simulated charge points and their vendor manager: thin adapters over the
// charge-point simulator (SimulatorManager).
//
// Lock: none of their own. They rely on the simulator's locking (a creation holds its place in
// the simulator until the charge point is stored, so concurrent creations respect the maximum); create with fromConfig runs under the caller's cpMutex and then calls no registry
// operation, create at run time and remove must be called without cpMutex.
#pragma once

#include <cstdint>

#include "zarn/cp/icp_factory.h"
#include "zarn/cp/vendor_manager.h"

namespace zarn::cp::simulator {

class SimulatorFactory final : public ICPFactory {
public:
    // Simulated charge points the station holds at most.
    static constexpr uint64_t kMaxCount = 16;

    static SimulatorFactory& instance();

    VendorE vendor() const override { return VendorE::Simulator; }
    stl::String vendorName() const override { return stl::String("simulator"); }
    // Only a configuration with manufacturer "ZARN tech" and model "Simulator" (any case).
    bool canCreate(const nlohmann::json& config) const override;
    // Reads the simulated charge point's settings from the configuration, creates it and starts
    // the tick thread. MaximumItemCountReached beyond 16 charge points.
    CPCreationResult create(const CPCreationContext& context) override;
    stl::ErrorE remove(InternalId id, bool force) override;
    stl::ErrorE update(InternalId id, const nlohmann::json& config, PrivilegesE privileges) override;
    // Null: the consumer travels in the creation result.
    CurrentConsumerBase* getConsumer(InternalId id) override;
    bool exists(InternalId id) const override;
    uint64_t count() const override;
    uint64_t maxCount() const override { return kMaxCount; }

    // The simulator's charging mode of an AC configuration text: texts that name one phase
    // ("1f", "1-phase", "1phase", "mode1f", any case) give "1f", so that the "1-phase" stored in
    // the configuration comes back as a one-phase charge point; other texts are kept.
    static stl::String acChargingMode(const stl::String& text);

private:
    SimulatorFactory() = default;
};

class SimulatorVendorManager final : public IVendorManager {
public:
    static SimulatorVendorManager& instance();

    bool ownsCP(InternalId id) const override;
    // Authorize and deauthorize become simulator actions; NotFound for an unknown charge point.
    stl::ErrorE authorize(InternalId id, const stl::String& token, common::AuthorizedByE source) override;
    stl::ErrorE deauthorize(InternalId id) override;
    // The simulated charge point holds the registry's authorization (SimulatorManager); a
    // session running without a vehicle there is refused.
    stl::ErrorE holdAuthorization(InternalId id, const stl::String& token, common::AuthorizedByE source,
                                  bool sessionRunning) override;
    // Simulated charge points hold no tokens: NotFound.
    stl::ErrorE deauthorize(const stl::String& token) override;
    stl::ErrorE pauseCharging(const stl::String& token) override;
    stl::ErrorE resumeCharging(const stl::String& token) override;

private:
    SimulatorVendorManager() = default;
};

}  // namespace zarn::cp::simulator
