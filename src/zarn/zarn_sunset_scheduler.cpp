#include "zarn/zarn_sunset_scheduler.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include "log/logging.h"
#include "parsers/json.h"
#include "stl/thread.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"

namespace zarn {

namespace {

constexpr long kSecondsPerDay = 86400;
constexpr int kMinutesPerDay = 1440;

// The "led" section keys this scheduler reads.
struct LedSettings {
    bool nightModeEnabled = false;
    bool autoSunset = false;
    double latitude = SunsetScheduler::kDefaultLatitude;
    double longitude = SunsetScheduler::kDefaultLongitude;
};

// Reads the section; on an exception logs `errorText` and reports both flags off.
LedSettings readLedSettings(const char* errorText)
{
    LedSettings settings;
    try {
        const auto section = ConfigManager::instance().lockSectionConst(stl::String("led"));
        const nlohmann::json& led = section.get();
        const auto flag = [&](const char* key) {
            const auto it = led.find(key);
            return it != led.end() && it->is_boolean() && it->get<bool>();
        };
        const auto number = [&](const char* key, double fallback) {
            const auto it = led.find(key);
            return it != led.end() && it->is_number() ? it->get<double>() : fallback;
        };
        settings.nightModeEnabled = flag("night_mode_enabled");
        settings.autoSunset = flag("night_mode_auto_sunset");
        settings.latitude = number("location_lat", SunsetScheduler::kDefaultLatitude);
        settings.longitude = number("location_lng", SunsetScheduler::kDefaultLongitude);
    } catch (...) {
        LOG_WARN("{}", errorText);
        settings.nightModeEnabled = false;
        settings.autoSunset = false;
    }
    return settings;
}

// The offset from UTC that may follow the time of an ISO 8601 date-time ("Z", "+hh:mm", "-hh:mm",
// "+hhmm"), in minutes; 0 when none is given.
int isoUtcOffsetMinutes(const char* text)
{
    const char* p = std::strchr(text, 'T');
    if (p == nullptr) {
        return 0;
    }
    ++p;
    while (*p != '\0' && *p != 'Z' && *p != 'z' && *p != '+' && *p != '-') {
        ++p;
    }
    if (*p != '+' && *p != '-') {
        return 0;
    }
    const int sign = *p == '-' ? -1 : 1;
    unsigned int hours = 0;
    unsigned int minutes = 0;
    if (std::sscanf(p + 1, "%2u:%2u", &hours, &minutes) != 2 && std::sscanf(p + 1, "%2u%2u", &hours, &minutes) < 1) {
        return 0;
    }
    return sign * static_cast<int>(hours * 60 + minutes);
}

// The local time of day of a UTC time of day, taken on the current UTC date.
void utcToLocal(int utcHour, int utcMinute, int& hour, int& minute)
{
    const stl::time::IClock& clock = stl::time::currentClock();
    const long now = clock.utcSeconds();
    const long utc = now - now % kSecondsPerDay + static_cast<long>(utcHour) * 3600 + static_cast<long>(utcMinute) * 60;
    std::tm local{};
    if (!clock.localTime(utc, local)) {
        hour = utcHour;
        minute = utcMinute;
        return;
    }
    hour = local.tm_hour;
    minute = local.tm_min;
}

int64_t utcNowSeconds()
{
    return stl::time::currentClock().utcSeconds();
}

}  // namespace

SunsetScheduler& SunsetScheduler::instance()
{
    static SunsetScheduler scheduler;
    return scheduler;
}

SunsetScheduler::SunsetScheduler()
    : SunsetSchedulerRunnable(stl::String("Sunset-Scheduler")),
      m_fetchMutex("sunsetFetch"),
      m_statusMutex("sunsetStatus")
{
}

SunsetScheduler::~SunsetScheduler()
{
    // The worker uses this object's members: it ends before they go.
    if (running()) {
        _wakeForStop();
        RunnableBase::stop();
    }
}

bool SunsetScheduler::start()
{
    try {
        if (running()) {
            return true;
        }
        m_startedAtMs.store(stl::time::getUpTime().value());
        {
            std::lock_guard<std::mutex> guard(m_wakeLock);
            m_stopping = false;
        }
        if (!SunsetSchedulerRunnable::start(&SunsetScheduler::worker, this)) {
            LOG_CRITICAL("Sunset scheduler exception: {}", "worker could not be started");
            return false;
        }
        LOG_INFO("Sunset scheduler started - will fetch sunset times once per week (retry after 1h on failure)");
        return true;
    } catch (const std::exception& error) {
        LOG_CRITICAL("Sunset scheduler exception: {}", error.what());
    } catch (...) {
        LOG_CRITICAL("Sunset scheduler unknown exception");
    }
    return false;
}

void SunsetScheduler::stop()
{
    try {
        _wakeForStop();
        RunnableBase::stop();
        LOG_INFO("Sunset scheduler stopped");
    } catch (...) {
        LOG_CRITICAL("Sunset scheduler stop exception");
    }
}

const char* SunsetScheduler::fetchStatusToString(FetchStatusE status)
{
    switch (status) {
    case FetchStatusE::NeverRun:
        return "never_run";
    case FetchStatusE::Success:
        return "success";
    case FetchStatusE::Skipped:
        return "skipped";
    case FetchStatusE::ConnectionError:
        return "connection_error";
    case FetchStatusE::ParseError:
        return "parse_error";
    case FetchStatusE::SaveError:
        return "save_error";
    case FetchStatusE::Error:
        return "error";
    }
    return "unknown";
}

nlohmann::json SunsetScheduler::getStatus() const
{
    const bool isRunning = running();
    stl::LockGuard<stl::Mutex> guard(m_statusMutex);
    return nlohmann::json{
        {"running", isRunning},
        {"last_fetch_time", m_lastFetchTime},
        {"last_success_time", m_lastSuccessTime},
        {"last_fetch_status", fetchStatusToString(m_lastFetchStatus)},
        {"last_error_message", m_lastErrorMessage},
        {"fetch_count", m_fetchCount},
        {"success_count", m_successCount},
        {"next_retry_scheduled", m_nextRetryScheduled},
    };
}

SunsetScheduler::Settings SunsetScheduler::settings() const
{
    stl::LockGuard<stl::Mutex> guard(m_statusMutex);
    return m_settings;
}

void SunsetScheduler::setSettings(const Settings& settings)
{
    stl::LockGuard<stl::Mutex> guard(m_statusMutex);
    m_settings = settings;
}

stl::ErrorE SunsetScheduler::fetchNow()
{
    return _fetchLocked();
}

stl::ErrorE SunsetScheduler::_fetchLocked()
{
    stl::LockGuard<stl::Mutex> guard(m_fetchMutex);
    return _fetchAndUpdateSunsetTimes();
}

void SunsetScheduler::worker(const stl::RunnableBase::Params* params, SunsetScheduler* self)
{
    self->_run(*params);
}

void SunsetScheduler::_wakeForStop()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_stopping = true;
    }
    m_wake.notify_all();
}

bool SunsetScheduler::_waitUntil(long deadlineMs, const stl::RunnableBase::Params& params)
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    while (!params.stopRequested.load() && !m_stopping) {
        const long left = deadlineMs - stl::time::getUpTime().value();
        if (left <= 0) {
            return true;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(left < kWaitStepMs ? left : kWaitStepMs),
                        [this] { return m_stopping; });
    }
    return false;
}

void SunsetScheduler::_run(const stl::RunnableBase::Params& params)
{
    // Each period counts from the start of the fetch before it, so that the next deadline is
    // fixed by the time anyone can see that fetch's outcome.
    if (_waitUntil(m_startedAtMs.load() + kStartDelayMs, params)) {
        _loadCachedSunsetTimes();
        long fetchedAt = stl::time::getUpTime().value();
        bool ok = _fetchLocked() == stl::ErrorE::Ok;
        while (!params.stopRequested.load()) {
            {
                stl::LockGuard<stl::Mutex> guard(m_statusMutex);
                m_nextRetryScheduled = !ok;
            }
            if (!ok) {
                LOG_INFO("Sunset scheduler: Fetch failed, will retry in 1 hour");
            }
            if (!_waitUntil(fetchedAt + (ok ? kRegularPeriodMs : kRetryPeriodMs), params)) {
                break;
            }
            fetchedAt = stl::time::getUpTime().value();
            ok = _fetchLocked() == stl::ErrorE::Ok;
        }
    }
    stl::LockGuard<stl::Mutex> guard(m_statusMutex);
    m_nextRetryScheduled = false;
}

void SunsetScheduler::_setStatus(FetchStatusE status, const char* message)
{
    stl::LockGuard<stl::Mutex> guard(m_statusMutex);
    m_lastFetchStatus = status;
    m_lastErrorMessage = message != nullptr ? message : "";
}

bool SunsetScheduler::_parseIsoTime(const char* text, int& hour, int& minute)
{
    if (text == nullptr) {
        return false;
    }
    const char* t = std::strchr(text, 'T');
    if (t == nullptr) {
        return false;
    }
    int h = 0;
    int m = 0;
    if (std::sscanf(t + 1, "%d:%d", &h, &m) != 2) {
        return false;
    }
    // Compared as unsigned numbers, so that negative values fail as well.
    if (static_cast<unsigned int>(h) >= 24U || static_cast<unsigned int>(m) >= 60U) {
        return false;
    }
    hour = h;
    minute = m;
    return true;
}

stl::ErrorE SunsetScheduler::_writeNightWindow(const SunTimes& times, bool save)
{
    int startHour = 0;
    int startMinute = 0;
    int endHour = 0;
    int endMinute = 0;
    utcToLocal(times.sunsetHour, times.sunsetMinute, startHour, startMinute);
    utcToLocal(times.sunriseHour, times.sunriseMinute, endHour, endMinute);
    {
        auto section = ConfigManager::instance().lockSection(stl::String("led"));
        nlohmann::json& led = section.get();
        led["night_mode_start_hour"] = startHour;
        led["night_mode_start_minute"] = startMinute;
        led["night_mode_end_hour"] = endHour;
        led["night_mode_end_minute"] = endMinute;
    }
    return save ? ConfigManager::instance().saveIfDirty() : stl::ErrorE::Ok;
}

void SunsetScheduler::_useCachedSunsetTimes()
{
    SunsetData cached;
    if (ZARNDatabase::instance().getSunsetData(cached) != stl::ErrorE::Ok || !cached.valid) {
        LOG_WARN("Sunset scheduler: No cached sunset data available, night mode times unchanged");
        return;
    }
    LOG_INFO("Sunset scheduler: Using cached sunset times from database (sunrise {}:{:02d}, sunset {}:{:02d})",
             cached.sunrise_hour, cached.sunrise_minute, cached.sunset_hour, cached.sunset_minute);
    const SunTimes times{cached.sunrise_hour, cached.sunrise_minute, cached.sunset_hour, cached.sunset_minute};
    if (_writeNightWindow(times, true) != stl::ErrorE::Ok) {
        LOG_ERROR("Sunset scheduler: Failed to save config");
    }
}

void SunsetScheduler::_loadCachedSunsetTimes()
{
    SunsetData cached;
    if (ZARNDatabase::instance().getSunsetData(cached) != stl::ErrorE::Ok || !cached.valid) {
        LOG_DEBUG("Sunset scheduler: No cached sunset data found in database");
        return;
    }
    const LedSettings led = readLedSettings("Sunset scheduler: Error reading LED config for cache load");
    if (!led.nightModeEnabled) {
        LOG_DEBUG("Sunset scheduler: Night mode not enabled, skipping cache load");
        return;
    }
    if (!led.autoSunset) {
        LOG_DEBUG("Sunset scheduler: Auto sunset not enabled, skipping cache load");
        return;
    }
    LOG_INFO("Sunset scheduler: Loading cached sunset times from database (sunrise {}:{:02d}, sunset {}:{:02d})",
             cached.sunrise_hour, cached.sunrise_minute, cached.sunset_hour, cached.sunset_minute);
    const SunTimes times{cached.sunrise_hour, cached.sunrise_minute, cached.sunset_hour, cached.sunset_minute};
    static_cast<void>(_writeNightWindow(times, false));
    stl::LockGuard<stl::Mutex> guard(m_statusMutex);
    m_lastSuccessTime = static_cast<int64_t>(cached.last_success_time);
}

void SunsetScheduler::_saveSunsetToDatabase(int64_t now, double latitude, double longitude, const SunTimes& times)
{
    SunsetData data;
    data.last_fetch_time = static_cast<uint64_t>(now);
    data.last_success_time = static_cast<uint64_t>(now);
    data.location_lat = latitude;
    data.location_lng = longitude;
    data.sunrise_hour = times.sunriseHour;
    data.sunrise_minute = times.sunriseMinute;
    data.sunset_hour = times.sunsetHour;
    data.sunset_minute = times.sunsetMinute;
    data.valid = true;
    if (ZARNDatabase::instance().saveSunsetData(data) == stl::ErrorE::Ok) {
        LOG_DEBUG("Sunset scheduler: Saved sunset data to database");
    } else {
        LOG_WARN("Sunset scheduler: Failed to save sunset data to database");
    }
}

stl::ErrorE SunsetScheduler::_fetchAndUpdateSunsetTimes()
{
    const int64_t now = utcNowSeconds();
    {
        stl::LockGuard<stl::Mutex> guard(m_statusMutex);
        m_lastFetchTime = now;
        ++m_fetchCount;
    }

    const LedSettings led = readLedSettings("Sunset scheduler: Error reading LED config");
    if (!led.nightModeEnabled) {
        LOG_DEBUG("Sunset scheduler: Night mode not enabled, skipping fetch");
        _setStatus(FetchStatusE::Skipped, "Night mode not enabled (enable night_mode_enabled first)");
        return stl::ErrorE::NotSupported;
    }
    if (!led.autoSunset) {
        LOG_DEBUG("Sunset scheduler: Auto sunset not enabled, skipping fetch");
        _setStatus(FetchStatusE::Skipped, "Auto sunset not enabled (enable night_mode_auto_sunset)");
        return stl::ErrorE::NotSupported;
    }

    // Every failure from here on falls back to the cached times.
    const auto fail = [this](FetchStatusE status, const char* message, stl::ErrorE code) {
        _setStatus(status, message);
        _useCachedSunsetTimes();
        return code;
    };

    LOG_INFO("Sunset scheduler: Fetching sunset times for location ({}, {})", led.latitude, led.longitude);
    const Settings target = settings();
    int httpStatus = 0;
    std::string body;
    try {
        httplib::SSLClient client(target.host, target.port);
        client.set_connection_timeout(kConnectTimeoutS, 0);
        client.set_read_timeout(kReadTimeoutS, 0);
        client.set_write_timeout(kWriteTimeoutS, 0);
        // The certificate chain and the host name are checked against the trusted authorities.
        client.enable_server_certificate_verification(true);
        if (!target.caCertFile.empty() || !target.caCertDir.empty()) {
            client.set_ca_cert_path(target.caCertFile, target.caCertDir);
        }
        LOG_INFO("Sunset scheduler: SSLClient constructed");

        char path[128];
        std::snprintf(path, sizeof(path), "/json?lat=%.6f&lng=%.6f&formatted=0", led.latitude, led.longitude);
        LOG_INFO("Sunset scheduler: GET {}", path);
        const httplib::Result response = client.Get(path);
        if (!response) {
            LOG_ERROR("Sunset scheduler: HTTP request failed: {}", httplib::to_string(response.error()));
            return fail(FetchStatusE::ConnectionError, "Failed to connect to API", stl::ErrorE::ConnectionError);
        }
        httpStatus = response->status;
        body = response->body;
    } catch (const std::exception& error) {
        LOG_ERROR("Sunset scheduler: HTTPS exception: {}", error.what());
        return fail(FetchStatusE::ConnectionError, "HTTPS exception", stl::ErrorE::ConnectionError);
    } catch (...) {
        LOG_ERROR("Sunset scheduler: HTTPS unknown exception");
        return fail(FetchStatusE::ConnectionError, "HTTPS unknown exception", stl::ErrorE::ConnectionError);
    }

    LOG_INFO("Sunset scheduler: HTTP {} body {} bytes", httpStatus, body.size());
    if (httpStatus != 200) {
        LOG_ERROR("Sunset scheduler: HTTP {} from API", httpStatus);
        return fail(FetchStatusE::ConnectionError, "Failed to connect to API", stl::ErrorE::ConnectionError);
    }
    if (body.empty()) {
        LOG_ERROR("Sunset scheduler: Empty response from API");
        return fail(FetchStatusE::ConnectionError, "Empty response from API", stl::ErrorE::NoData);
    }

    SunTimes times;
    try {
        // Bounded as request bodies are: a reply nested without end is refused before it is built.
        nlohmann::json reply;
        std::string reason;
        if (stl::parser::JSON_parse_bounded(body, stl::parser::kMaxOutsideJsonDepth, reply, &reason) !=
            stl::parser::JsonTextE::Ok) {
            LOG_ERROR("Sunset scheduler: JSON parse error: {}", reason);
            return fail(FetchStatusE::ParseError, "Reply is no JSON document", stl::ErrorE::ParserError);
        }
        if (!reply.is_object()) {
            LOG_ERROR("Sunset scheduler: API returned error status");
            return fail(FetchStatusE::ParseError, "API returned error status", stl::ErrorE::RequestDenied);
        }
        const auto status = reply.find("status");
        if (status == reply.end() || status->get<std::string>() != "OK") {
            LOG_ERROR("Sunset scheduler: API returned error status");
            return fail(FetchStatusE::ParseError, "API returned error status", stl::ErrorE::RequestDenied);
        }
        const auto results = reply.find("results");
        if (results == reply.end()) {
            LOG_ERROR("Sunset scheduler: No results in API response");
            return fail(FetchStatusE::ParseError, "No results in API response", stl::ErrorE::UnexpectedResponse);
        }
        const auto sunrise = results->find("sunrise");
        const auto sunset = results->find("sunset");
        if (sunrise == results->end() || sunset == results->end()) {
            LOG_ERROR("Sunset scheduler: Missing sunrise/sunset in response");
            return fail(FetchStatusE::ParseError, "Missing sunrise/sunset in response",
                        stl::ErrorE::UnexpectedResponse);
        }
        const std::string sunriseText = sunrise->get<std::string>();
        const std::string sunsetText = sunset->get<std::string>();
        if (!_parseIsoTime(sunriseText.c_str(), times.sunriseHour, times.sunriseMinute) ||
            !_parseIsoTime(sunsetText.c_str(), times.sunsetHour, times.sunsetMinute)) {
            LOG_ERROR("Sunset scheduler: Failed to parse time strings");
            return fail(FetchStatusE::ParseError, "Failed to parse time strings", stl::ErrorE::ParserError);
        }
        // The times are kept in UTC; a reply with another offset is brought back to it.
        const auto toUtc = [](int& hour, int& minute, int offsetMinutes) {
            int total = (hour * 60 + minute - offsetMinutes) % kMinutesPerDay;
            if (total < 0) {
                total += kMinutesPerDay;
            }
            hour = total / 60;
            minute = total % 60;
        };
        toUtc(times.sunriseHour, times.sunriseMinute, isoUtcOffsetMinutes(sunriseText.c_str()));
        toUtc(times.sunsetHour, times.sunsetMinute, isoUtcOffsetMinutes(sunsetText.c_str()));
    } catch (const std::exception& error) {
        LOG_ERROR("Sunset scheduler: JSON parse error: {}", error.what());
        return fail(FetchStatusE::ParseError, error.what(), stl::ErrorE::ParserError);
    } catch (...) {
        LOG_ERROR("Sunset scheduler: Unknown parse error");
        return fail(FetchStatusE::ParseError, "Unknown parse error", stl::ErrorE::ParserError);
    }

    LOG_INFO("Sunset scheduler: Sunrise {}:{:02d}, Sunset {}:{:02d}", times.sunriseHour, times.sunriseMinute,
             times.sunsetHour, times.sunsetMinute);

    const stl::ErrorE saved = _writeNightWindow(times, true);
    if (saved != stl::ErrorE::Ok) {
        LOG_ERROR("Sunset scheduler: Failed to save config");
        _setStatus(FetchStatusE::SaveError, "Failed to save config");
        return saved;
    }

    _saveSunsetToDatabase(now, led.latitude, led.longitude, times);

    LOG_INFO("Sunset scheduler: Updated night mode times based on sunset/sunrise");
    _setStatus(FetchStatusE::Success, nullptr);
    stl::LockGuard<stl::Mutex> guard(m_statusMutex);
    m_lastSuccessTime = now;
    ++m_successCount;
    return stl::ErrorE::Ok;
}

}  // namespace zarn
