// Admission limit of the REST API: one token bucket per client address. A bucket starts full
// (burst tokens), gains `rate` tokens a second up to the burst and pays one token per admitted
// request; a request that finds less than one token is refused with the time until the next
// token. Exempt addresses are never limited and get no bucket. Addresses are compared as exact
// texts ("::ffff:10.0.0.1" and "10.0.0.1" are different clients).
//
// Time comes from the process clock (stl::time::currentClock(), monotonic), so tests move it.
//
// A refusal is not logged here: the caller decides how (the HTTP service summarises refusals per
// address and minute).
//
// Lock: m_lock (stl::Mutex) guards every member during every operation. It is a leaf lock apart
// from the logger's own sink lock (the configuration lines); callers
// (the HTTP request workers) hold no lock of theirs when they call in.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "stl/less.h"
#include "stl/mutex.h"

namespace zarn::security {

class RateLimiter {
public:
    // The REST API's figures: 60 requests a minute with a burst of 10.
    static constexpr unsigned int kDefaultRequestsPerMinute = 60;
    static constexpr unsigned int kDefaultBurst = 10;
    // How often (monotonic seconds) buckets that are full again are dropped: a full bucket
    // decides exactly like a new one, so dropping it only keeps memory flat.
    static constexpr long kSweepPeriodSec = 60;

    struct Bucket {
        double tokens = 0.0;
        long lastRefillNs = 0;  // monotonic nanoseconds of the last refill
    };

    // The process-wide limiter (built on first use with the defaults).
    static RateLimiter& instance();

    // A limiter of its own with rate 1 token/s and burst 10, the REST API's defaults.
    RateLimiter();
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Sets the rate to requestsPerMinute / 60 tokens a second and the bucket size to `burst`.
    // Existing buckets keep their tokens.
    void configure(unsigned int requestsPerMinute, unsigned int burst);
    // Marks `ip` as never limited; adding it again changes nothing.
    void addExemption(const std::string& ip);
    bool isExempt(const std::string& ip) const;

    // Decides one request of `ip`. True when admitted; false when refused, with `retryMs` set to
    // the milliseconds until a token is available (at least 1). `retryMs` is written only on a
    // refusal. A refusal costs no token.
    bool allow(const std::string& ip, unsigned int& retryMs);

    // Number of buckets held (one per recently seen, non-exempt address).
    size_t bucketCount() const;

private:
    void _refill(Bucket& bucket, long nowNs) const;
    void _sweep(long nowNs);

    mutable stl::Mutex m_lock{stl::String("RateLimiter")};
    std::map<std::string, Bucket, stl::Less<std::string>> m_buckets;
    std::map<std::string, bool, stl::Less<std::string>> m_exemptions;
    double m_rate = 1.0;    // tokens a second
    double m_burst = 10.0;  // bucket capacity
    long m_lastSweepNs = 0;
    bool m_swept = false;  // m_lastSweepNs holds a time
};

}  // namespace zarn::security
