// The messages through which stations of a group announce themselves, keep each other informed
// that they are alive, report and allocate charging current per connector, and share what their
// displays show, with the records they carry. Reading follows the family's rules (see
// coordination_message.h): a list of records drops a mistyped element, a mistyped own member
// fails the message.
//
// Lock: none; plain values.
#pragma once

#include <vector>

#include "zarn/coordination/coordination_message.h"

namespace zarn::coordination {

// Role values of announcements and heartbeats.
constexpr uint8_t kRoleUnknown = 0;
constexpr uint8_t kRoleMaster = 1;
constexpr uint8_t kRoleSlave = 2;

class StationAnnounceMessage : public CoordinationMessageBase {
public:
    StationAnnounceMessage() : CoordinationMessageBase(MessageTypeE::STATION_ANNOUNCE) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint8_t role = kRoleUnknown;
    stl::String serial_number;
    stl::String ip_address;
    uint16_t port = 0;
    stl::String firmware_version;
    stl::String device_model;
};

class HeartbeatMessage : public CoordinationMessageBase {
public:
    HeartbeatMessage() : CoordinationMessageBase(MessageTypeE::HEARTBEAT) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint8_t role = kRoleUnknown;
    bool authenticated = false;
    uint32_t uptime_seconds = 0;
    uint32_t active_connectors = 0;
};

struct ConnectorCurrentStatus {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    uint32_t connector_id = 0;
    float current_consumption_amps = 0.0F;
    float requested_current_amps = 0.0F;
    float allocated_current_amps = 0.0F;
    float max_current_amps = 0.0F;
    bool is_charging = false;
};

class CurrentStatusReportMessage : public CoordinationMessageBase {
public:
    CurrentStatusReportMessage() : CoordinationMessageBase(MessageTypeE::CURRENT_STATUS_REPORT) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    std::vector<ConnectorCurrentStatus> connectors;
    float total_current_consumption_amps = 0.0F;
    float total_requested_current_amps = 0.0F;
};

struct ConnectorCurrentAllocation {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    uint32_t connector_id = 0;
    float allocated_current_amps = 0.0F;
};

class CurrentAllocationMessage : public CoordinationMessageBase {
public:
    CurrentAllocationMessage() : CoordinationMessageBase(MessageTypeE::CURRENT_ALLOCATION) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    stl::String target_station_id;
    std::vector<ConnectorCurrentAllocation> allocations;
    float group_max_current_amps = 0.0F;
};

// What one station's display shows; the texts are carried, never interpreted.
struct DisplayState {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    stl::String screen_id;
    stl::String content_type;
    stl::String content_data;
    uint32_t duration_ms = 0;
    nlohmann::json metadata;  // any JSON value, kept unchanged
};

class DisplayStateUpdateMessage : public CoordinationMessageBase {
public:
    DisplayStateUpdateMessage() : CoordinationMessageBase(MessageTypeE::DISPLAY_STATE_UPDATE) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    DisplayState display_state;
};

}  // namespace zarn::coordination
