// The cloud link client: the station's certificate-authenticated link to the operator's server.
// Its worker ("Cloud-Stream") connects through the cloud link transport with the settings of the
// "cloud_stream" section (read again at every attempt), announces the station with "identify",
// and then keeps the link alive: a keep-alive every 20 s, the daily clean-up of old charging
// records, and one answer per request of the server (the remote commands of
// zarn/cloud/command_dispatcher.h). Once the server has sent its sync versions
// ("server.sync_config"), updates take the place of keep-alives: the full data first, then every
// 10 s what changed, with the unsent charging records; an acknowledged update marks what it
// carried as sent. "server.sync_invalidate" and the status 87 (not synced) go back to
// keep-alives. With nothing due, the worker waits on the transport: a server request, a lost
// link, stop(), "server.sync_config" and requestFullUpdate() end the wait at once, the next
// timer and the check for a DESFire card awaiting the server (every 20 ms) otherwise.
//
// Lock: m_configMutex guards the settings and the device manager pointer; m_lock (stl::Mutex, not
// recursive) guards the server's sync versions; both are leaf locks, as are the repeat filters'.
// The worker state and the phase are atomics written by the worker thread; the notification
// handler (the transport's service thread) writes the phase, the sync versions and the
// pending-sync flag. The timers belong to the worker thread. start() and stop() belong to the
// protocol services manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "log/repeat_filter.h"
#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/timer.h"
#include "zarn/cloud_stream_client_config.h"
#include "zarn/cloud_sync_notification.h"
#include "zarn/ws/cloud_stream_websocket.h"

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

// Reads the server's "sync_versions" object into `versions`: each of the keys "config", "timer",
// "rfid_card", "energymeter", "evse" and "rfid_card_reader" that holds an unsigned number is
// copied into its field (a missing key leaves the field), a key of another kind is skipped with a
// warning, and received is set. False, changing nothing, when `object` is not a JSON object.
bool readServerSyncVersions(const nlohmann::json& object, ServerSyncVersions& versions);

class CloudStreamClient {
public:
    enum class ConnectionStatusE : int { Connected = 0, Disconnected = 1, CertificateNotFound = 2, UnknownError = 3 };
    enum class StateE : uint32_t {
        Connect = 0,
        KeepAlive = 1,
        Update = 2,
        HistoryCleanup = 3,
        Idle = 4,
        DesfireAuth = 6,
        Error = 7,
    };
    enum class ConnectionPhaseE : uint8_t {
        None = 0,
        Identifying = 1,
        KeepAliveOnly = 2,
        SyncInProgress = 3,
        UpdatesAllowed = 4,
    };

    static constexpr uint64_t kReplyWaitMs = 30000;

    CloudStreamClient();
    // The settings loader of the client; tests hand one with their own cache file and resolver.
    explicit CloudStreamClient(cloud::CloudStreamConfigLoader loader);
    ~CloudStreamClient();
    CloudStreamClient(const CloudStreamClient&) = delete;
    CloudStreamClient& operator=(const CloudStreamClient&) = delete;

    // Reads the "cloud_stream" section into the settings: Ok, InvalidConfig or HostNotFound (see
    // cloud::CloudStreamConfigLoader::load).
    stl::ErrorE configLoad();
    CloudStreamClientConfig config() const;

    // Records the device manager (identity and serial number) and starts the worker; true also
    // when it already runs, false when the thread cannot be started.
    bool start(DeviceManager& deviceManager);
    // Stops the transport (ending any reply wait) and then the worker.
    void stop();
    bool running() const { return m_worker.running(); }

    // 0 connected, 1 disconnected, 2 certificate not found, 3 unknown error.
    int connectionStatus() const;
    StateE state() const { return m_state.load(); }
    ConnectionPhaseE phase() const { return m_phase.load(std::memory_order_acquire); }

    ServerSyncVersions serverSyncVersions() const;
    void clearServerSyncVersions();

    // Makes the next update of this connection the full one and restarts the update timer, so
    // that the server gets the whole data again (after a pairing, for example). Any thread.
    void requestFullUpdate();

private:
    using Worker = stl::Runnable<void (*)(const stl::RunnableBase::Params*, CloudStreamClient*), CloudStreamClient*>;

    static void workerEntry(const stl::RunnableBase::Params* params, CloudStreamClient* client);
    void worker(const stl::RunnableBase::Params& params);
    bool stateConnect();
    bool stateKeepAlive();
    // One update exchange: the full data once per connection, then deltas; in a phase without
    // sync it is a keep-alive step.
    bool stateUpdate();
    void stateIdle();
    void stateError();
    // Restarts the update timer when requestFullUpdate() asked for it.
    void takeUpdateTimerRestart();
    // The server's "not synced" answer: back to keep-alives, the sync state cleared.
    void dropSync();

    // Server notifications, on the transport's service thread; nothing escapes them.
    void onServerNotification(const nlohmann::json& document);
    void onSyncConfig(const cloud::SyncNotification& notification);
    void onSyncInvalidate(const cloud::SyncNotification& notification);
    void processIncomingRequest();
    // Sleeps `ms` in slices of at most 100 ms; false when the stop request came.
    static bool pause(const stl::RunnableBase::Params& params, uint64_t ms);

    mutable stl::Mutex m_configMutex{stl::String("CloudStreamConfig")};
    cloud::CloudStreamConfigLoader m_loader;
    CloudStreamClientConfig m_config;
    DeviceManager* m_deviceManager = nullptr;
    ws::CloudStreamWebSocket m_webSocket;
    stl::timer::Countdown m_keepAliveTimer;
    stl::timer::Countdown m_updateTimer;
    stl::timer::Countdown m_historyCleanupTimer;
    stl::timer::Countdown m_errorTimer;
    std::atomic<StateE> m_state{StateE::Connect};
    std::atomic<ConnectionPhaseE> m_phase{ConnectionPhaseE::None};
    Worker m_worker{stl::String("Cloud-Stream")};
    mutable stl::Mutex m_lock{stl::String("CloudStream")};
    ServerSyncVersions m_serverVersions;
    // The full update of this connection was built; cleared by Connect, by a "not synced" reply,
    // by an update left unacknowledged and by requestFullUpdate().
    std::atomic<bool> m_fullUpdateSent{false};
    // Raised by requestFullUpdate(); the worker takes it and restarts its update timer.
    std::atomic<bool> m_updateTimerRestart{false};
    // Raised by stop() before it stops the transport, lowered by start(): a Connect step that
    // resets the transport after a stop was asked for stops it again instead of connecting, and
    // a running "execute" is killed.
    std::atomic<bool> m_stopRequested{false};
    // Raised by "server.sync_config" after the versions are stored; the Idle step takes it.
    std::atomic<bool> m_syncConfigPending{false};
    // The failed attempts since the server last accepted the station, and the waits between
    // them: each run's first line (and each change of reason) at its level, the repeats debug.
    logging::RepeatFilter m_connectFailures;
    logging::RepeatFilter m_reconnects;
};

}  // namespace zarn
