// The charge-point factory of Dorvane boards: a thin adapter that turns a "charging_points" entry
// (or an API body) into board settings and hands them to the EVSE manager, which owns the boards.
//
// Lock: none of its own (no data). It calls the EVSE manager and, at run time only, the
// charge-point registry (which takes cpMutex); during the start-up restore (`fromConfig`) the
// caller holds cpMutex and the factory calls neither the registry nor a configuration save.
#pragma once

#include <nlohmann/json.hpp>

#include "zarn/cp/icp_factory.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_config.h"

namespace zarn::cp {

class DorvaneEVSEFactory final : public ICPFactory {
public:
    static constexpr uint32_t kDefaultPhaseCount = 3;
    static constexpr float kDefaultMaxPowerW = 22000.0F;

    static DorvaneEVSEFactory& instance();

    VendorE vendor() const override { return VendorE::Dorvane; }
    stl::String vendorName() const override { return "dorvane"; }
    // A named maker decides; otherwise everything that is not dc.
    bool canCreate(const nlohmann::json& config) const override;
    CPCreationResult create(const CPCreationContext& context) override;
    stl::ErrorE remove(InternalId id, bool force) override;
    // Updates through the factory are not supported: NotImplemented, nothing changes.
    stl::ErrorE update(InternalId id, const nlohmann::json& config, PrivilegesE privileges) override;
    CurrentConsumerBase* getConsumer(InternalId id) override;
    bool exists(InternalId id) const override;
    uint64_t count() const override;
    uint64_t maxCount() const override;

    // The board settings of a configuration (internal id not set).
    static EVSEInternalSet settingsFromConfig(const nlohmann::json& config, uint32_t defaultChannel);

    // "off"/"Off" 1; "1f", "mode1f", "Mode1F", "1-phase" 2; "3f", "mode3f", "Mode3F", "3-phase" 3;
    // anything else 0 (case-insensitive).
    static hardware::evse::EVSEChargingModeE stringToChargingMode(const stl::String& text);
    // "socket" 1, "cable" 2, "socket_with_lock"/"SocketWithLock" 3, "cable_t2"/"CableT2" 4; else 0.
    static uint32_t stringToOutletType(const stl::String& text);

private:
    DorvaneEVSEFactory() = default;
};

}  // namespace zarn::cp
