#include "zarn/http/api_access.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <utility>

#include "log/logging.h"

namespace zarn::http {

ApiAccess::ApiAccess(const security::RateLimiter& exemptions)
    : ApiAccess([&exemptions](const std::string& address) { return exemptions.isExempt(address); })
{
}

ApiAccess::ApiAccess(IsExempt isExempt) : m_isExempt(std::move(isExempt))
{
}

ApiAccess::Digest ApiAccess::digestOf(const std::string& text)
{
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

void ApiAccess::setKey(const std::string& key)
{
    m_keyConfigured = !key.empty();
    m_keyDigest = m_keyConfigured ? digestOf(key) : Digest{};
}

bool ApiAccess::isStationRequest(const std::string& remoteAddr, const BrowserHeaders& headers) const
{
    return m_isExempt(remoteAddr) && m_origins.isStationRequest(headers);
}

bool ApiAccess::keyMatches(const std::string& presentedKey) const
{
    if (!m_keyConfigured) {
        if (!m_warnedNoKey.exchange(true)) {
            LOG_WARN("HTTP API key is not configured: requests from other hosts than the station are refused");
        }
        return false;
    }
    if (presentedKey.empty()) {
        return false;
    }
    // Digests of equal length, compared without an early exit: the time taken tells nothing
    // about how much of the key was right, nor about its length.
    const Digest presented = digestOf(presentedKey);
    return CRYPTO_memcmp(presented.data(), m_keyDigest.data(), presented.size()) == 0;
}

bool ApiAccess::admits(const std::string& remoteAddr, const std::string& method, const std::string& path,
                       const std::string& presentedKey, const BrowserHeaders& headers) const
{
    if (isStationRequest(remoteAddr, headers)) {
        return true;
    }
    if ((method == "GET" || method == "HEAD") && path == "/ping") {
        return true;
    }
    return keyMatches(presentedKey);
}

}  // namespace zarn::http
