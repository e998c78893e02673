#include "rate_limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "log/logging.h"
#include "stl/time.h"

namespace zarn::security {

namespace {

constexpr double kNanosPerSecond = 1e9;

long nowNs()
{
    return stl::time::currentClock().monotonicNanos();
}

// Milliseconds until `tokens` has grown to one token at `rate` tokens a second, rounded half up
// to whole milliseconds and never 0.
unsigned int retryMillis(double tokens, double rate)
{
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
    if (!(rate > 0.0)) {
        return std::numeric_limits<uint32_t>::max();  // a bucket that never refills
    }
    const double ms = (1.0 - tokens) / rate * 1000.0 + 0.5;
    if (!(ms < kMax)) {
        return std::numeric_limits<uint32_t>::max();
    }
    const auto retry = static_cast<unsigned int>(ms);
    return retry == 0 ? 1U : retry;
}

}  // namespace

RateLimiter& RateLimiter::instance()
{
    static RateLimiter s_instance;
    return s_instance;
}

RateLimiter::RateLimiter() = default;

void RateLimiter::configure(unsigned int requestsPerMinute, unsigned int burst)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_rate = static_cast<double>(requestsPerMinute) / 60.0;
    m_burst = static_cast<double>(burst);
    LOG_INFO("Rate limiter configured: {} req/min, burst {}", requestsPerMinute, burst);
}

void RateLimiter::addExemption(const std::string& ip)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_exemptions[ip] = true;
    LOG_INFO("Rate limiter exemption added for IP {}", ip);
}

bool RateLimiter::isExempt(const std::string& ip) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_exemptions.find(ip) != m_exemptions.end();
}

bool RateLimiter::allow(const std::string& ip, unsigned int& retryMs)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_exemptions.find(ip) != m_exemptions.end()) {
        return true;
    }
    const long now = nowNs();
    _sweep(now);
    auto it = m_buckets.find(ip);
    if (it == m_buckets.end()) {
        it = m_buckets.emplace(ip, Bucket{m_burst, now}).first;
    }
    Bucket& bucket = it->second;
    _refill(bucket, now);
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return true;
    }
    // The caller logs the refusal (the HTTP service summarises them per address).
    retryMs = retryMillis(bucket.tokens, m_rate);
    return false;
}

size_t RateLimiter::bucketCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_buckets.size();
}

void RateLimiter::_refill(Bucket& bucket, long nowNs) const
{
    // The monotonic clock never goes back; a negative span (a clock swapped in a test) adds nothing.
    const double elapsed = std::max(0.0, static_cast<double>(nowNs - bucket.lastRefillNs) / kNanosPerSecond);
    bucket.lastRefillNs = nowNs;
    bucket.tokens = std::min(m_burst, bucket.tokens + m_rate * elapsed);
}

void RateLimiter::_sweep(long nowNs)
{
    if (!m_swept) {
        m_swept = true;
        m_lastSweepNs = nowNs;
        return;
    }
    if (nowNs - m_lastSweepNs < kSweepPeriodSec * 1000000000L) {
        return;
    }
    m_lastSweepNs = nowNs;
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        const double elapsed = static_cast<double>(nowNs - it->second.lastRefillNs) / kNanosPerSecond;
        if (it->second.tokens + m_rate * elapsed >= m_burst) {
            it = m_buckets.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zarn::security
