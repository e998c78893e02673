// The seven messages of a point-to-point sync session: the initiator's SYNC_INIT (its challenge
// and the target it is meant for), the target's SYNC_AUTH_RESPONSE (the signed challenge), one
// SYNC_DATA_HEADER per item followed by its SYNC_DATA_CHUNKs, a SYNC_DATA_ACK per chunk, and the
// closing SYNC_COMPLETE and SYNC_RESULT. Data kinds travel by name. The five messages after the
// handshake carry the session id of the SYNC_INIT, the sender's sequence number and the
// session MAC ("session_id", "seq", "mac"; SyncSessionMac).
//
// Lock: none; plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "zarn/coordination/coordination_message.h"

namespace zarn::coordination {

class SyncInitMessage : public CoordinationMessageBase {
public:
    SyncInitMessage() : CoordinationMessageBase(MessageTypeE::SYNC_INIT) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    stl::String auth_challenge;
    bool includes_files = false;
    uint32_t estimated_items = 0;
    uint32_t estimated_files = 0;
    uint64_t estimated_total_bytes = 0;
    std::vector<SyncDataTypeE> data_types;
    // The station the session is opened with; the envelope signature covers it, so a SYNC_INIT
    // passed on to another station opens nothing there.
    stl::String target_station_id;
    // 32 lowercase hex digits naming the session; the session key is bound to it.
    stl::String session_id;
};

// A message of a session after its handshake. "mac" is read but never written by `serialize`:
// the sealing step adds it (SyncSessionMac::seal).
class SyncSessionMessage : public CoordinationMessageBase {
public:
    explicit SyncSessionMessage(MessageTypeE messageType) : CoordinationMessageBase(messageType) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    stl::String session_id;
    uint64_t seq = 0;  // the sender's count of its messages in this session, from 0
    stl::String mac;   // as received
};

class SyncAuthResponseMessage : public CoordinationMessageBase {
public:
    SyncAuthResponseMessage() : CoordinationMessageBase(MessageTypeE::SYNC_AUTH_RESPONSE) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    stl::String signed_challenge;
    bool ready = false;
    stl::String error;  // written also when empty
};

class SyncDataHeaderMessage : public SyncSessionMessage {
public:
    static constexpr uint8_t kKindConfig = 0;
    static constexpr uint8_t kKindFile = 1;

    SyncDataHeaderMessage() : SyncSessionMessage(MessageTypeE::SYNC_DATA_HEADER) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint8_t kind = kKindConfig;  // "config", "file"; any other value is written "unknown"
    SyncDataTypeE data_type = SyncDataTypeE::NONE;
    stl::String filename;
    stl::String mime_type;
    uint64_t total_size = 0;  // bytes
    stl::String checksum;     // SHA-256, 64 lowercase hex digits
    uint32_t total_chunks = 1;
    uint64_t sync_version = 0;
};

class SyncDataChunkMessage : public SyncSessionMessage {
public:
    SyncDataChunkMessage() : SyncSessionMessage(MessageTypeE::SYNC_DATA_CHUNK) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint32_t chunk_index = 0;
    stl::String data;  // file bytes in Base64; a configuration item's text as it is
    bool is_last_chunk = false;
};

class SyncDataAckMessage : public SyncSessionMessage {
public:
    SyncDataAckMessage() : SyncSessionMessage(MessageTypeE::SYNC_DATA_ACK) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    uint32_t chunk_index = 0;
    bool success = false;
    stl::String error;  // written also when empty
};

class SyncCompleteMessage : public SyncSessionMessage {
public:
    SyncCompleteMessage() : SyncSessionMessage(MessageTypeE::SYNC_COMPLETE) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    bool success = false;
    uint32_t items_synced = 0;
    uint32_t files_synced = 0;
    uint64_t total_bytes_sent = 0;
};

// The outcome for one data kind of a session.
struct SyncDataTypeResult {
    SyncDataTypeE data_type = SyncDataTypeE::NONE;
    bool success = false;
    stl::String error;  // written also when empty

    nlohmann::json serialize() const;
    bool deserialize(const nlohmann::json& json);
};

class SyncResultMessage : public SyncSessionMessage {
public:
    SyncResultMessage() : SyncSessionMessage(MessageTypeE::SYNC_RESULT) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    bool success = false;
    stl::String error;  // written also when empty
    uint32_t items_applied = 0;
    uint32_t files_applied = 0;
    uint64_t total_bytes_received = 0;
    std::vector<SyncDataTypeResult> data_type_results;
    std::vector<stl::String> failed_files;
};

}  // namespace zarn::coordination
