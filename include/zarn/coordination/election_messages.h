// The messages of an energy group's master election and of the sharing of the group's current
// limit: election numbers, conflicts between equal numbers, a slave's demand, the master's
// per-station allocations and the group settings passed on. Reading follows the family's rules
// (see coordination_message.h).
//
// Lock: none; plain values.
#pragma once

#include <vector>

#include "zarn/coordination/coordination_message.h"

namespace zarn::coordination {

class ElectionBroadcastMessage : public CoordinationMessageBase {
public:
    ElectionBroadcastMessage() : CoordinationMessageBase(MessageTypeE::ELECTION_BROADCAST) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint64_t selection_number = 0;
    uint32_t regeneration_index = 0;
    bool is_master = false;
};

class ElectionConflictMessage : public CoordinationMessageBase {
public:
    ElectionConflictMessage() : CoordinationMessageBase(MessageTypeE::ELECTION_CONFLICT) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    std::vector<stl::String> conflicting_station_ids;
    uint64_t conflicting_number = 0;
    uint32_t new_regeneration_index = 0;
};

class GroupSlaveStatusMessage : public CoordinationMessageBase {
public:
    GroupSlaveStatusMessage() : CoordinationMessageBase(MessageTypeE::GROUP_SLAVE_STATUS) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint32_t station_priority = 100;
    float min_required_amps = 6.0F;
    float requested_amps = 0.0F;
    float current_consumption_amps = 0.0F;
    uint32_t active_consumers = 0;
    bool is_charging = false;
};

struct StationPowerAllocation {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    stl::String station_id;
    float allocated_amps = 0.0F;
    bool pause_charging = false;
};

class GroupPowerAllocationMessage : public CoordinationMessageBase {
public:
    GroupPowerAllocationMessage() : CoordinationMessageBase(MessageTypeE::GROUP_POWER_ALLOCATION) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    float total_available_amps = 0.0F;
    std::vector<StationPowerAllocation> allocations;
    uint64_t allocation_sequence = 0;
};

struct EnergymeterSyncConfig {
    nlohmann::json serialize() const;
    // Reads the members in order; the first mistyped one ends the reading (those read before it
    // keep their new values).
    void read(const nlohmann::json& json);

    stl::String type;
    stl::String address;
    uint32_t poll_interval_ms = 1000;
    bool enabled = true;
};

class GroupConfigSyncMessage : public CoordinationMessageBase {
public:
    GroupConfigSyncMessage() : CoordinationMessageBase(MessageTypeE::GROUP_CONFIG_SYNC) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint32_t charging_strategy = 0;
    bool charging_restoration = false;
    float main_cb_current_max = 0.0F;
    uint32_t input_phase_count = 3;
    EnergymeterSyncConfig energymeter_config;
};

}  // namespace zarn::coordination
