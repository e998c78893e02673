// The cloud link client: the station's certificate-authenticated link to the operator's server.
// This build holds the link's settings (the "cloud_stream" section, read by configLoad()), its
// life cycle and the server's sync versions; it does not connect yet. Its connection status reads
// "certificate not found" while a file the next connection would use is missing (the client
// certificate and key, and the server's CA chain when it is verified), "disconnected" otherwise.
//
// Lock: m_configMutex guards the settings and the device manager pointer; m_lock (stl::Mutex, not
// recursive) guards the server's sync versions; both are leaf locks. The running flag is an
// atomic; start() and stop() belong to the protocol services manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "stl/error.h"
#include "stl/mutex.h"
#include "zarn/cloud_stream_client_config.h"

namespace zarn {

class DeviceManager;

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

class CloudStreamClient {
public:
    enum class ConnectionStatusE : int { Connected = 0, Disconnected = 1, CertificateNotFound = 2, UnknownError = 3 };

    CloudStreamClient() = default;
    // The settings loader of the client; tests hand one with their own cache file and resolver.
    explicit CloudStreamClient(cloud::CloudStreamConfigLoader loader) : m_loader(std::move(loader)) {}
    ~CloudStreamClient();
    CloudStreamClient(const CloudStreamClient&) = delete;
    CloudStreamClient& operator=(const CloudStreamClient&) = delete;

    // Reads the "cloud_stream" section into the settings: Ok, InvalidConfig or HostNotFound (see
    // cloud::CloudStreamConfigLoader::load).
    stl::ErrorE configLoad();
    CloudStreamClientConfig config() const;

    // Records the device manager (the station's serial number names the certificate files) and
    // starts the link; true (also when it already runs).
    bool start(DeviceManager& deviceManager);
    void stop();
    bool running() const { return m_running.load(); }

    // 0 connected, 1 disconnected, 2 certificate not found, 3 unknown error.
    int connectionStatus() const;

    ServerSyncVersions serverSyncVersions() const;
    void clearServerSyncVersions();

private:
    mutable stl::Mutex m_configMutex{stl::String("CloudStreamConfig")};
    cloud::CloudStreamConfigLoader m_loader;
    CloudStreamClientConfig m_config;
    DeviceManager* m_deviceManager = nullptr;
    std::atomic<bool> m_running{false};
    mutable stl::Mutex m_lock{stl::String("CloudStream")};
    ServerSyncVersions m_serverVersions;
};

}  // namespace zarn
