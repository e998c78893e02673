// The two messages of topological sync (a request asking the group for data of some kinds, and
// one kind's snapshot with its version) and the records of their payloads. Reading follows the
// family's rules (see coordination_message.h); inside the nested payload objects of the LED
// colours, device settings and display content a mistyped member ends the reading of that
// object only, and the message is still accepted.
//
// Lock: none; plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "zarn/coordination/coordination_message.h"

namespace zarn::coordination {

// One whitelisted card. Times are those of the card store (UTC milliseconds).
struct SyncRFIDCard {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    stl::String uid;
    stl::String name;
    uint64_t added_at = 0;
    uint64_t expire_at = 0;
    bool active = true;
    bool expires = false;
};

// The colour of one station state.
struct SyncLEDColor {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    stl::String state;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

struct SyncLEDConfig {
    nlohmann::json serialize() const;

    std::vector<SyncLEDColor> colors;
    uint8_t brightness_max = 100;
    bool brightness_auto = false;
};

// One weekly authorization time window; day_of_week holds one bit per week day (bit 0 Monday
// ... bit 6 Sunday).
struct SyncTimer {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    uint64_t id = 0;
    uint32_t start_hour = 0;
    uint32_t start_minute = 0;
    uint32_t stop_hour = 0;
    uint32_t stop_minute = 0;
    uint8_t day_of_week = 0;
    bool enable = true;
};

// Device settings shared in the group. The supply's own figures (phases, frequency, voltage) are
// carried for information; a receiving station never takes them.
struct SyncDeviceConfig {
    nlohmann::json serialize() const;

    bool auto_authorize = false;
    stl::String charging_strategy;
    uint32_t phase_count = 3;
    uint32_t grid_frequency = 50;
    uint32_t grid_voltage = 230;
};

struct SyncDisplayContentItem {
    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);

    stl::String name;
    stl::String mime_type;
    stl::String url;
    uint64_t size = 0;
    stl::String checksum;
};

struct SyncDisplayContent {
    nlohmann::json serialize() const;

    std::vector<SyncDisplayContentItem> items;
    uint32_t display_time_sec = 10;
};

class TopologicalSyncRequestMessage : public CoordinationMessageBase {
public:
    TopologicalSyncRequestMessage() : CoordinationMessageBase(MessageTypeE::TOPOLOGICAL_SYNC_REQUEST) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    // Kept as asked: repeats, NONE for an unknown name and ALL included.
    std::vector<SyncDataTypeE> requested_types;
    bool request_full_sync = false;
};

// One kind's snapshot. Only the payload member of `data_type` is written and read; a snapshot
// always travels whole (chunk 0 of 1, last).
class TopologicalSyncDataMessage : public CoordinationMessageBase {
public:
    TopologicalSyncDataMessage() : CoordinationMessageBase(MessageTypeE::TOPOLOGICAL_SYNC_DATA) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    // The payload of `data_type` alone, under its key ("rfid_cards", "led_config", "timers",
    // "device_config" or "display_content"), and its reading back; an empty object for a kind
    // without payload.
    nlohmann::json payload() const;
    void readPayload(const nlohmann::json& json);

    SyncDataTypeE data_type = SyncDataTypeE::NONE;
    uint64_t sync_version = 0;
    bool is_full_sync = false;
    bool is_last_chunk = true;
    uint32_t chunk_index = 0;
    uint32_t total_chunks = 1;
    std::vector<SyncRFIDCard> rfid_cards;
    SyncLEDConfig led_config;
    std::vector<SyncTimer> timers;
    SyncDeviceConfig device_config;
    SyncDisplayContent display_content;
};

}  // namespace zarn::coordination
