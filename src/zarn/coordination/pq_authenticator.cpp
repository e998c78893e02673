#include "zarn/coordination/pq_authenticator.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "log/logging.h"
#include "stl/secure_random.h"
#include "zarn/coordination/pq/signature_backend.h"
#include "zarn/coordination/sync_session_mac.h"

namespace zarn::coordination {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each Base64 character, -1 for every other byte. A table, as every character of a
// 64 KiB file chunk goes through it.
constexpr std::array<int8_t, 256> makeBase64Values()
{
    std::array<int8_t, 256> values{};
    for (int8_t& value : values) {
        value = -1;
    }
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    }
    return values;
}

constexpr std::array<int8_t, 256> kBase64Values = makeBase64Values();

int base64Value(char c)
{
    return kBase64Values[static_cast<unsigned char>(c)];
}

stl::String hexText(const uint8_t* data, size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return stl::String(out.c_str());
}

size_t contextLength(const char* context)
{
    return context != nullptr ? std::strlen(context) : 0;
}

}  // namespace

PQAuthenticator::PQAuthenticator() = default;

void PQAuthenticator::_selectBackendLocked()
{
    if (m_backendSelected) {
        return;
    }
    m_backendSelected = true;
    pq::BackendSelection selection = pq::selectBackend();
    m_backend = std::move(selection.backend);
    if (!selection.openSslStatus.empty()) {
        // Only a problem when nothing else can sign.
        if (m_backend) {
            LOG_INFO("[PQAuth] {} not available — OpenSSL 3.5+ with PQ provider required", kAlgorithm);
        } else {
            LOG_CRITICAL("[PQAuth] {} not available — OpenSSL 3.5+ with PQ provider required", kAlgorithm);
        }
        LOG_DEBUG("[PQAuth] OpenSSL {}: {}", kAlgorithm, selection.openSslStatus);
    }
    if (!selection.builtinStatus.empty()) {
        LOG_ERROR("[PQAuth] Built-in {} {}", kAlgorithm, selection.builtinStatus);
    }
    if (m_backend) {
        LOG_INFO("[PQAuth] {} available, backend: {}", kAlgorithm, m_backend->name());
    }
}

PQAuthenticator::~PQAuthenticator()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _cleanupLocked();
}

const char* PQAuthenticator::backendName() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_backend ? m_backend->name() : "none";
}

bool PQAuthenticator::_installFromSeedLocked(const uint8_t* seed)
{
    _cleanupLocked();
    _selectBackendLocked();
    if (!m_backend) {
        LOG_ERROR("[PQAuth] Failed to create {} key context", kAlgorithm);
        return false;
    }
    std::vector<uint8_t> publicKey(pq::mldsa65::kPublicKeyBytes);
    std::vector<uint8_t> privateKey(pq::mldsa65::kSecretKeyBytes);
    if (!m_backend->keypairFromSeed(seed, publicKey.data(), privateKey.data())) {
        OPENSSL_cleanse(privateKey.data(), privateKey.size());
        LOG_ERROR("[PQAuth] Failed to generate {} key pair", kAlgorithm);
        return false;
    }
    m_privateKey = std::move(privateKey);
    m_publicKey = std::move(publicKey);
    std::memcpy(m_seed.data(), seed, kSeedBytes);
    m_initialized = true;
    return true;
}

bool PQAuthenticator::loadSeed(const uint8_t* seed, size_t length)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (length != kSeedBytes) {
        _cleanupLocked();
        LOG_ERROR("[PQAuth] Failed to generate {} key pair", kAlgorithm);
        return false;
    }
    return _installFromSeedLocked(seed);
}

bool PQAuthenticator::generateKeyPair()
{
    uint8_t seed[kSeedBytes];
    if (!stl::secure_random::fill(seed, sizeof(seed))) {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        _cleanupLocked();
        LOG_ERROR("[PQAuth] Failed to init {} keygen", kAlgorithm);
        return false;
    }
    bool ok;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        ok = _installFromSeedLocked(seed);
    }
    OPENSSL_cleanse(seed, sizeof(seed));
    if (ok) {
        LOG_INFO("[PQAuth] Generated {} key pair", kAlgorithm);
    }
    return ok;
}

void PQAuthenticator::cleanup()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _cleanupLocked();
}

void PQAuthenticator::_cleanupLocked()
{
    if (!m_privateKey.empty()) {
        OPENSSL_cleanse(m_privateKey.data(), m_privateKey.size());
    }
    m_privateKey.clear();
    m_privateKey.shrink_to_fit();
    m_publicKey.clear();
    OPENSSL_cleanse(m_seed.data(), m_seed.size());
    m_initialized = false;
}

bool PQAuthenticator::hasKeyPair() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return !m_publicKey.empty();
}

stl::String PQAuthenticator::keyId() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_publicKey.empty()) {
        return stl::String();
    }
    uint8_t digest[32];
    unsigned int digestLength = 0;
    if (EVP_Digest(m_publicKey.data(), m_publicKey.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
        return stl::String();
    }
    return hexText(digest, 8);
}

bool PQAuthenticator::signData(const uint8_t* data, size_t length, const char* context, std::vector<uint8_t>& signature)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_backend || m_privateKey.empty() || !m_initialized) {
        return false;
    }
    signature.assign(kSignatureBytes, 0);
    if (!pq::signHedged(*m_backend, signature.data(), m_privateKey.data(), data, length,
                        reinterpret_cast<const uint8_t*>(context), contextLength(context))) {
        signature.clear();
        return false;
    }
    return true;
}

bool PQAuthenticator::verifyData(const uint8_t* data, size_t length, const char* context,
                                 const std::vector<uint8_t>& signature) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_backend || m_publicKey.empty() || signature.empty()) {
        return false;
    }
    return m_backend->verify(m_publicKey.data(), data, length, reinterpret_cast<const uint8_t*>(context),
                             contextLength(context), signature.data(), signature.size());
}

bool PQAuthenticator::deriveFromSeed(const uint8_t* salt, size_t saltLength, const std::string& info,
                                     std::array<uint8_t, 32>& out) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_publicKey.empty() || !m_initialized) {
        out.fill(0);
        return false;
    }
    return SyncSessionMac::deriveKey(m_seed.data(), m_seed.size(), salt, saltLength, info, out);
}

stl::String PQAuthenticator::base64Encode(const uint8_t* data, size_t length)
{
    // Written in place: the text of a file chunk is 87,384 characters.
    std::string out((length + 2) / 3 * 4, '=');
    char* put = &out[0];
    size_t i = 0;
    for (; i + 3 <= length; i += 3, put += 4) {
        const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        put[0] = kBase64Alphabet[(group >> 18) & 63];
        put[1] = kBase64Alphabet[(group >> 12) & 63];
        put[2] = kBase64Alphabet[(group >> 6) & 63];
        put[3] = kBase64Alphabet[group & 63];
    }
    if (i < length) {
        const bool two = i + 1 < length;
        const uint32_t group = (uint32_t{data[i]} << 16) | (two ? uint32_t{data[i + 1]} << 8 : 0U);
        put[0] = kBase64Alphabet[(group >> 18) & 63];
        put[1] = kBase64Alphabet[(group >> 12) & 63];
        if (two) {
            put[2] = kBase64Alphabet[(group >> 6) & 63];
        }
    }
    return stl::String(out.data(), out.size());
}

std::vector<uint8_t> PQAuthenticator::base64Decode(const stl::String& text)
{
    const size_t length = text.length();
    const char* in = text.c_str();
    if (length == 0 || length % 4 != 0) {
        return {};
    }
    const int padding = in[length - 1] == '=' ? (in[length - 2] == '=' ? 2 : 1) : 0;
    std::vector<uint8_t> out(length / 4 * 3 - static_cast<size_t>(padding));
    uint8_t* put = out.data();
    size_t i = 0;
    // Every group but the last has no padding: four values, one check.
    for (; i + 4 < length; i += 4, put += 3) {
        const int a = base64Value(in[i]);
        const int b = base64Value(in[i + 1]);
        const int c = base64Value(in[i + 2]);
        const int d = base64Value(in[i + 3]);
        if ((a | b | c | d) < 0) {
            return {};
        }
        const uint32_t group = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                               (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
        put[0] = static_cast<uint8_t>(group >> 16);
        put[1] = static_cast<uint8_t>(group >> 8);
        put[2] = static_cast<uint8_t>(group);
    }
    for (; i < length; i += 4) {
        const bool last = i + 4 == length;
        const int unused = last ? padding : 0;
        int values[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4 - unused; ++j) {
            values[j] = base64Value(in[i + static_cast<size_t>(j)]);
            if (values[j] < 0) {
                return {};
            }
        }
        const uint32_t group = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
                               (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
        // The bits that padding leaves unused must be zero: one text per byte string.
        if ((unused == 1 && (group & 0xFF) != 0) || (unused == 2 && (group & 0xFFFF) != 0)) {
            return {};
        }
        *put++ = static_cast<uint8_t>(group >> 16);
        if (unused < 2) {
            *put++ = static_cast<uint8_t>(group >> 8);
        }
        if (unused < 1) {
            *put++ = static_cast<uint8_t>(group);
        }
    }
    return out;
}

stl::String PQAuthenticator::generateNonce()
{
    uint8_t bytes[kNonceBytes];
    if (!stl::secure_random::fill(bytes, sizeof(bytes))) {
        return stl::String();
    }
    return hexText(bytes, sizeof(bytes));
}

stl::String PQAuthenticator::generateChallenge()
{
    uint8_t bytes[kChallengeBytes];
    if (!stl::secure_random::fill(bytes, sizeof(bytes))) {
        LOG_ERROR("[PQAuth] Failed to generate random challenge");
        return stl::String();
    }
    return base64Encode(bytes, sizeof(bytes));
}

stl::String PQAuthenticator::signChallenge(const stl::String& challenge, const char* context)
{
    const std::vector<uint8_t> bytes = base64Decode(challenge);
    if (bytes.size() != kChallengeBytes) {
        return stl::String();
    }
    std::vector<uint8_t> signature;
    if (!signData(bytes.data(), bytes.size(), context, signature)) {
        return stl::String();
    }
    return base64Encode(signature.data(), signature.size());
}

bool PQAuthenticator::verifyResponse(const stl::String& challenge, const stl::String& signature,
                                     const char* context) const
{
    const std::vector<uint8_t> bytes = base64Decode(challenge);
    const std::vector<uint8_t> signatureBytes = base64Decode(signature);
    if (bytes.size() != kChallengeBytes || signatureBytes.empty()) {
        return false;
    }
    return verifyData(bytes.data(), bytes.size(), context, signatureBytes);
}

}  // namespace zarn::coordination
