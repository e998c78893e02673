#include "zarn/coordination/sync_session_mac.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "zarn/coordination/coordination_auth.h"

namespace zarn::coordination {

namespace {

void appendField(std::string& out, const stl::String& value)
{
    out.append(value.c_str(), value.length());
    out.push_back('\0');
}

}  // namespace

SyncSessionMac::~SyncSessionMac()
{
    clear();
}

std::string SyncSessionMac::keyInfo(const stl::String& sessionId, const stl::String& initiatorId,
                                    const stl::String& targetId)
{
    std::string info(kKeyLabel);
    info.push_back('\0');
    appendField(info, sessionId);
    appendField(info, initiatorId);
    appendField(info, targetId);
    return info;
}

bool SyncSessionMac::deriveKey(const uint8_t* seed, size_t seedLength, const uint8_t* salt, size_t saltLength,
                               const std::string& info, Key& out)
{
    out.fill(0);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) {
        return false;
    }
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (context == nullptr) {
        return false;
    }
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(seed), seedLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), saltLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(context);
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
    }
    return ok;
}

void SyncSessionMac::setKey(Key& key)
{
    m_key = key;
    OPENSSL_cleanse(key.data(), key.size());
    m_hasKey = true;
}

void SyncSessionMac::clear()
{
    OPENSSL_cleanse(m_key.data(), m_key.size());
    m_hasKey = false;
}

bool SyncSessionMac::_mac(const std::string& text, char (&hex)[kMacHexLength + 1]) const
{
    if (!m_hasKey) {
        return false;
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length) == nullptr ||
        length * 2 != kMacHexLength) {
        return false;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    hex[kMacHexLength] = '\0';
    OPENSSL_cleanse(digest, sizeof digest);
    return true;
}

std::string SyncSessionMac::seal(const nlohmann::json& body) const
{
    std::string text;
    char hex[kMacHexLength + 1];
    if (!body.is_object() || !CoordinationAuth::canonicalText(body, text) || !_mac(text, hex)) {
        return std::string();
    }
    // The canonical text ends with the object's closing brace; "mac" joins as its last member.
    text.pop_back();
    text.append(body.empty() ? "\"mac\":\"" : ",\"mac\":\"");
    text.append(hex, kMacHexLength);
    text.append("\"}");
    return text;
}

bool SyncSessionMac::check(const nlohmann::json& body, const stl::String& mac) const
{
    std::string text;
    char hex[kMacHexLength + 1];
    if (mac.length() != kMacHexLength || !CoordinationAuth::canonicalText(body, text) || !_mac(text, hex)) {
        return false;
    }
    return CRYPTO_memcmp(hex, mac.c_str(), kMacHexLength) == 0;
}

}  // namespace zarn::coordination
