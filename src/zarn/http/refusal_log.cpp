#include "zarn/http/refusal_log.h"

#include "log/logging.h"
#include "stl/time.h"

namespace zarn::http {

namespace {

constexpr long kFlushCheckMs = 1000;
constexpr const char* kOtherAddresses = "other addresses";

}  // namespace

RefusalLog::RefusalLog(long intervalMs) : m_intervalMs(intervalMs > 0 ? intervalMs : kDefaultIntervalMs)
{
}

long RefusalLog::nowMs()
{
    return stl::time::currentClock().monotonicNanos() / 1000000L;
}

void RefusalLog::note(const std::string& address, KindE kind, unsigned int retryMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const long now = nowMs();
    _flush(now);
    auto it = m_intervals.find(address);
    if (it == m_intervals.end()) {
        const bool fits = m_intervals.size() < kMaxAddresses;
        const std::string key = fits ? address : std::string(kOtherAddresses);
        it = m_intervals.find(key);
        if (it == m_intervals.end()) {
            it = m_intervals.emplace(key, Interval{now, {}}).first;
            _logFirst(key == address ? address : key, kind, retryMs);
            return;
        }
    }
    ++it->second.unlogged[static_cast<size_t>(kind)];
}

void RefusalLog::flushDue()
{
    std::lock_guard<std::mutex> guard(m_lock);
    _flush(nowMs());
}

size_t RefusalLog::addressCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_intervals.size();
}

void RefusalLog::_flush(long now)
{
    if (now - m_lastFlushMs < kFlushCheckMs && m_lastFlushMs != 0) {
        return;
    }
    m_lastFlushMs = now;
    for (auto it = m_intervals.begin(); it != m_intervals.end();) {
        const Interval& interval = it->second;
        if (now - interval.startMs < m_intervalMs) {
            ++it;
            continue;
        }
        const auto& n = interval.unlogged;
        if (n[0] + n[1] + n[2] > 0) {
            LOG_WARN(
                "HTTP refusals from {} in the last {} s besides the one logged: {} rate-limited, {} unauthorized, "
                "{} over the connection limit",
                it->first, (now - interval.startMs) / 1000, n[0], n[1], n[2]);
        }
        it = m_intervals.erase(it);
    }
}

void RefusalLog::_logFirst(const std::string& address, KindE kind, unsigned int retryMs)
{
    switch (kind) {
    case KindE::RateLimited:
        LOG_WARN("Rate limit exceeded for IP {}, retry after {} ms", address, retryMs);
        break;
    case KindE::Unauthorized:
        LOG_WARN("HTTP request from {} refused: no valid API key", address);
        break;
    case KindE::ConnectionLimit:
        LOG_WARN("HTTP connection from {} refused: too many open connections", address);
        break;
    }
}

}  // namespace zarn::http
