// Who may use the REST API. Requests from the station's own addresses (those the rate limiter
// exempts: the local UI and tools) are admitted; from any other address every route but
// GET /ping needs the header "X-Key" equal to the configured API key ("services"/"http"/
// "api_key"), compared in constant time. Without a configured key such requests are refused
// and a warning says so once. Preflight requests (OPTIONS) are answered before this check.
//
// The key is held only as its SHA-256 digest and is never logged.
//
// Lock: none of its own; the key is set before the server starts and only read afterwards. The
// once-warning flag is atomic. admits() takes the rate limiter's lock for the exemption test.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "rate_limiter.h"

namespace zarn::http {

// Name of the request header that carries the API key.
inline constexpr const char* kApiKeyHeader = "X-Key";

class ApiAccess {
public:
    // Exempt addresses are those of `exemptions`.
    explicit ApiAccess(const security::RateLimiter& exemptions);

    // Sets the API key; an empty text means no key is configured.
    void setKey(const std::string& key);
    bool keyConfigured() const { return m_keyConfigured; }

    // True when the request may go on: exempt address, GET or HEAD /ping, or `presentedKey`
    // equal to the configured key. An empty presented key never matches.
    bool admits(const std::string& remoteAddr, const std::string& method, const std::string& path,
                const std::string& presentedKey) const;

private:
    using Digest = std::array<unsigned char, 32>;
    static Digest digestOf(const std::string& text);

    const security::RateLimiter& m_exemptions;
    Digest m_keyDigest{};
    bool m_keyConfigured = false;
    mutable std::atomic<bool> m_warnedNoKey{false};
};

}  // namespace zarn::http
