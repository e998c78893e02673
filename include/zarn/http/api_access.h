// Who may use the REST API and the local WebSocket server. Requests from the station's own
// addresses (those the rate limiter exempts: the local UI and tools) are admitted when nothing
// in them says that a web page of another site sent them (zarn/http/station_origins.h); every
// other request (from another address, or a loopback one from a foreign page) needs, on every
// route but GET /ping, the header "X-Key" equal to the configured API key ("services"/"http"/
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
#include <functional>
#include <string>

#include "rate_limiter.h"
#include "zarn/http/station_origins.h"

namespace zarn::http {

// Name of the request header that carries the API key.
inline constexpr const char* kApiKeyHeader = "X-Key";

class ApiAccess {
public:
    // Whether a client address is one of the station's own.
    using IsExempt = std::function<bool(const std::string&)>;

    // Exempt addresses are those of `exemptions`.
    explicit ApiAccess(const security::RateLimiter& exemptions);
    explicit ApiAccess(IsExempt isExempt);

    // Sets the API key; an empty text means no key is configured.
    void setKey(const std::string& key);
    bool keyConfigured() const { return m_keyConfigured; }

    // The station's origins and names (the REST API's port, the installer's origins).
    StationOrigins& origins() { return m_origins; }
    const StationOrigins& origins() const { return m_origins; }

    // An exempt address and headers that name no other site: the station's own request.
    bool isStationRequest(const std::string& remoteAddr, const BrowserHeaders& headers) const;
    // `presentedKey` equals the configured key; an empty presented key never matches, and
    // without a configured key nothing does (the once-warning is given).
    bool keyMatches(const std::string& presentedKey) const;

    // True when the request may go on: the station's own request, GET or HEAD /ping, or
    // `presentedKey` equal to the configured key.
    bool admits(const std::string& remoteAddr, const std::string& method, const std::string& path,
                const std::string& presentedKey, const BrowserHeaders& headers = BrowserHeaders()) const;

private:
    using Digest = std::array<unsigned char, 32>;
    static Digest digestOf(const std::string& text);

    IsExempt m_isExempt;
    StationOrigins m_origins;
    Digest m_keyDigest{};
    bool m_keyConfigured = false;
    mutable std::atomic<bool> m_warnedNoKey{false};
};

}  // namespace zarn::http
