// The cloud link client: the station's certificate-authenticated link to the operator's server.
// This build holds the link's life cycle and the server's sync versions; it does not connect yet,
// so its connection status reads "certificate not found" while the station has no device
// certificate and "disconnected" otherwise.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the server's sync versions; a leaf lock. The
// running flag is an atomic; start() and stop() belong to the protocol services manager.
#pragma once

#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/mutex.h"

namespace zarn {

// The sync versions the server reports holding, one per kind of synced data, and whether they
// arrived on the current connection.
struct ServerSyncVersions {
    uint64_t config = 0;
    uint64_t timer = 0;
    uint64_t rfid_card = 0;
    uint64_t energymeter = 0;
    uint64_t evse = 0;
    uint64_t rfid_card_reader = 0;
    bool received = false;
};

// Reads the server's "sync_versions" object into `versions`: each of the keys "config", "timer",
// "rfid_card", "energymeter", "evse" and "rfid_card_reader" that holds an unsigned number is
// copied into its field (a missing key leaves the field), a key of another kind is skipped with a
// warning, and received is set. False, changing nothing, when `object` is not a JSON object.
bool readServerSyncVersions(const nlohmann::json& object, ServerSyncVersions& versions);

class CloudStreamClient {
public:
    enum class ConnectionStatusE : int { Connected = 0, Disconnected = 1, CertificateNotFound = 2, UnknownError = 3 };

    CloudStreamClient() = default;
    ~CloudStreamClient();
    CloudStreamClient(const CloudStreamClient&) = delete;
    CloudStreamClient& operator=(const CloudStreamClient&) = delete;

    // True when the link was started (also when it already runs).
    bool start();
    void stop();
    bool running() const { return m_running.load(); }

    // 0 connected, 1 disconnected, 2 certificate not found, 3 unknown error.
    int connectionStatus() const;

    ServerSyncVersions serverSyncVersions() const;
    void clearServerSyncVersions();

private:
    std::atomic<bool> m_running{false};
    mutable stl::Mutex m_lock{stl::String("CloudStream")};
    ServerSyncVersions m_serverVersions;
};

}  // namespace zarn
