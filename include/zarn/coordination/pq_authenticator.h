// The station coordination signer: the group's ML-DSA-65 key pair, held in memory only, and
// the operations on it (sign, verify, challenges, nonces, Base64, and the sync sessions' key
// derivation from the seed, which is kept beside the pair and wiped with it). The key pair comes
// from the group's 32-byte seed (every station of a group holds the same pair, so that each verifies the
// others with the one public key it holds); a random pair is for tests. The implementation is
// chosen (and self-tested, and named in the log) with the first key: the TLS library's where it
// offers the algorithm and passes its self-test, else the built-in one.
//
// Every signature is made under a context that names its purpose, so that a signature of one
// kind never passes as another: envelopes, challenge answers and sync answers.
//
// Lock: m_lock (stl::Mutex, not recursive) guards both keys, the initialized flag and the
// implementation. It is a
// leaf, taken after the coordination service's lock and the coordination authentication's lock;
// nothing else is called while it is held except the signature backend.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stl/mutex.h"
#include "stl/string.h"

namespace zarn::coordination {

namespace pq {
class ISignatureBackend;
}

constexpr const char* PQ_SIG_ALGORITHM = "ML-DSA-65";

class PQAuthenticator {
public:
    static constexpr const char* kAlgorithm = PQ_SIG_ALGORITHM;
    static constexpr const char* kMessageContext = "zarn-coord-msg-v1";
    static constexpr const char* kAuthContext = "zarn-coord-auth-v1";
    static constexpr const char* kSyncContext = "zarn-coord-sync-v1";
    static constexpr size_t kSeedBytes = 32;
    static constexpr size_t kChallengeBytes = 32;
    static constexpr size_t kNonceBytes = 16;
    static constexpr size_t kSignatureBytes = 3309;
    static constexpr size_t kSignatureBase64Length = 4412;

    PQAuthenticator();
    ~PQAuthenticator();
    PQAuthenticator(const PQAuthenticator&) = delete;
    PQAuthenticator& operator=(const PQAuthenticator&) = delete;

    // Replaces any key held by the pair of the seed (exactly 32 bytes); true when one is held.
    bool loadSeed(const uint8_t* seed, size_t length);
    // Replaces any key held by a random pair.
    bool generateKeyPair();
    // Frees and zeroes both keys.
    void cleanup();
    bool hasKeyPair() const;
    // First 16 hexadecimal digits of SHA-256 of the public key; empty without a key.
    stl::String keyId() const;
    // "built-in", "OpenSSL", or "none" before the first key or when no implementation passed
    // its self-test.
    const char* backendName() const;

    // Signs / verifies bytes under one of the contexts above.
    bool signData(const uint8_t* data, size_t length, const char* context, std::vector<uint8_t>& signature);
    bool verifyData(const uint8_t* data, size_t length, const char* context,
                    const std::vector<uint8_t>& signature) const;

    // HKDF-SHA256 of the group seed with `salt` and `info` into `out`; false without a key.
    bool deriveFromSeed(const uint8_t* salt, size_t saltLength, const std::string& info,
                        std::array<uint8_t, 32>& out) const;

    // Standard Base64 with padding, without line breaks. Decoding refuses anything else (bad
    // characters, missing padding, line breaks, non-zero unused bits) with an empty result.
    static stl::String base64Encode(const uint8_t* data, size_t length);
    static std::vector<uint8_t> base64Decode(const stl::String& text);

    // 16 random bytes as 32 lowercase hex digits; empty when the random source fails.
    static stl::String generateNonce();
    // 32 random bytes in Base64; empty (with an error line) when the random source fails.
    static stl::String generateChallenge();
    // The Base64 signature of exactly 32 challenge bytes under a challenge context (the
    // handshake's by default, kSyncContext for sync sessions); empty on any failure.
    stl::String signChallenge(const stl::String& challenge, const char* context = kAuthContext);
    // True when `signature` is this group's signature of the 32 challenge bytes.
    bool verifyResponse(const stl::String& challenge, const stl::String& signature,
                        const char* context = kAuthContext) const;

private:
    void _cleanupLocked();
    void _selectBackendLocked();
    bool _installFromSeedLocked(const uint8_t* seed);

    mutable stl::Mutex m_lock{stl::String("PQAuthenticator")};
    std::vector<uint8_t> m_privateKey;
    std::vector<uint8_t> m_publicKey;          // its presence is what holding a key means
    std::array<uint8_t, kSeedBytes> m_seed{};  // the pair's seed, while a pair is held
    bool m_initialized = false;
    // Chosen once with the first key, never changed afterwards; null when none passed.
    std::unique_ptr<pq::ISignatureBackend> m_backend;
    bool m_backendSelected = false;
};

}  // namespace zarn::coordination
