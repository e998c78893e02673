// The sunrise/sunset scheduler: once a week it asks a public sunrise/sunset web service over HTTPS
// (certificate and host name verified) for the day's times at the station's location, writes
// sunset as the start and sunrise as the end of the LED night-mode window in local time, and
// caches the times in the station database, whose row stands in when the service cannot be used.
// A process-wide worker thread ("Sunset-Scheduler"); the HTTP API can start a fetch at once and
// reads the status of the last fetch.
//
// Locks: m_fetchMutex is held for the whole of a fetch (worker and fetchNow alike); m_statusMutex
// guards the status members and the settings and is only held while they are copied or stored.
// Lock order: m_fetchMutex, then the configuration manager's lock, then the database's lock;
// m_statusMutex is a leaf taken under any of them. m_wakeLock is a leaf that only wakes the
// worker's waits for a stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/runnable.h"
#include "stl/string.h"

namespace zarn {

class SunsetScheduler;

using SunsetSchedulerRunnable =
    stl::Runnable<void (*)(const stl::RunnableBase::Params*, SunsetScheduler*), SunsetScheduler*>;

class SunsetScheduler : public SunsetSchedulerRunnable {
public:
    // Outcome of the last fetch.
    enum class FetchStatusE : uint32_t {
        NeverRun = 0,
        Success = 1,
        Skipped = 2,
        ConnectionError = 3,
        ParseError = 4,
        SaveError = 5,
        Error = 6,
    };

    // Where the web service is reached. The certificate authorities: empty file and directory
    // use the system's trusted store.
    struct Settings {
        std::string host = "api.sunrise-sunset.org";
        int port = 443;
        std::string caCertFile;
        std::string caCertDir;
    };

    // Waits of the worker, ms (monotonic clock).
    static constexpr long kStartDelayMs = 30L * 1000L;
    static constexpr long kRegularPeriodMs = 7L * 24L * 3600L * 1000L;
    static constexpr long kRetryPeriodMs = 3600L * 1000L;
    // Longest single sleep of a wait, ms: a stop wakes the worker at once, and each step reads
    // the monotonic clock afresh (so that a clock a test moves by hand is followed).
    static constexpr long kWaitStepMs = 1000;
    // Time-outs of the web request, s.
    static constexpr long kConnectTimeoutS = 10;
    static constexpr long kReadTimeoutS = 30;
    static constexpr long kWriteTimeoutS = 10;
    // Location used when the "led" section gives none, degrees.
    static constexpr double kDefaultLatitude = 50.0755;
    static constexpr double kDefaultLongitude = 14.4378;

    static SunsetScheduler& instance();

    SunsetScheduler(const SunsetScheduler&) = delete;
    SunsetScheduler& operator=(const SunsetScheduler&) = delete;
    ~SunsetScheduler() override;

    // Starts the worker (true; also when it already runs); false when starting failed.
    bool start();
    // Stops the worker (bounded wait).
    void stop();

    // {"running", "last_fetch_time", "last_success_time", "last_fetch_status",
    //  "last_error_message", "fetch_count", "success_count", "next_retry_scheduled"}
    nlohmann::json getStatus() const;
    // Fetches now (waiting for a fetch of the worker that is under way) and returns its result.
    stl::ErrorE fetchNow();

    Settings settings() const;
    void setSettings(const Settings& settings);

    // The status text of a fetch outcome; "unknown" for any other value.
    static const char* fetchStatusToString(FetchStatusE status);

    // Reads the hour and the minute that follow the first 'T' of an ISO 8601 date-time, as
    // written there (no conversion); false for a null text, no 'T', or an hour or minute out of
    // range.
    static bool _parseIsoTime(const char* text, int& hour, int& minute);

private:
    // Sunrise and sunset as a time of day in UTC.
    struct SunTimes {
        int sunriseHour = 0;
        int sunriseMinute = 0;
        int sunsetHour = 0;
        int sunsetMinute = 0;
    };

    SunsetScheduler();

    static void worker(const stl::RunnableBase::Params* params, SunsetScheduler* self);
    void _run(const stl::RunnableBase::Params& params);
    // Sleeps in steps until the monotonic clock reaches `deadlineMs`; false when a stop was
    // requested.
    bool _waitUntil(long deadlineMs, const stl::RunnableBase::Params& params);
    // Raises the stop request of the waits and wakes them.
    void _wakeForStop();
    stl::ErrorE _fetchLocked();

    stl::ErrorE _fetchAndUpdateSunsetTimes();
    void _loadCachedSunsetTimes();
    void _useCachedSunsetTimes();
    void _setStatus(FetchStatusE status, const char* message);
    void _saveSunsetToDatabase(int64_t now, double latitude, double longitude, const SunTimes& times);
    // Writes the night-mode window (sunset to sunrise) in local time into the "led" section;
    // saves the configuration when asked (its result, else Ok).
    static stl::ErrorE _writeNightWindow(const SunTimes& times, bool save);

    stl::Mutex m_fetchMutex;
    mutable stl::Mutex m_statusMutex;
    int64_t m_lastFetchTime = 0;    // s since the epoch; 0: never
    int64_t m_lastSuccessTime = 0;  // s since the epoch
    FetchStatusE m_lastFetchStatus = FetchStatusE::NeverRun;
    std::string m_lastErrorMessage;
    uint32_t m_fetchCount = 0;
    uint32_t m_successCount = 0;
    bool m_nextRetryScheduled = false;
    // Monotonic time of the last start, ms: the start delay counts from the call of start(), not
    // from whenever the new thread first runs.
    std::atomic<long> m_startedAtMs{0};
    Settings m_settings;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_stopping = false;  // guarded by m_wakeLock
};

}  // namespace zarn
