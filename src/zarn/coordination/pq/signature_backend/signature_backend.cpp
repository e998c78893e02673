#include "zarn/coordination/pq/signature_backend.h"

#include <cstring>
#include <vector>

#include "stl/secure_random.h"
#include "zarn/coordination/pq/keccak.h"
#include "zarn/coordination/pq/secure_wipe.h"

namespace zarn::coordination::pq {
namespace {

// Known answers from an independent implementation: the first 32 bytes of SHAKE256 of the
// public key, the secret key, and the signatures of kSelfTestMessage under kSelfTestContext
// with the key of seed 00 01 .. 1f, deterministic and with rnd a0 a1 .. bf.
constexpr const char* kSelfTestMessage = "station coordination self-test";
constexpr const char* kSelfTestContext = "zarn-self-test";
constexpr const char* kPublicKeyDigest = "1b0563e3cd3346149c8c9ebcf23b0a4e5a900eea9c6562790a7c63e38663daa2";
constexpr const char* kSecretKeyDigest = "fe87058d582b89a47bb18b7ad9fd2636e2c18af0390c7ad6101aa6f78b1ee94e";
constexpr const char* kDeterministicDigest = "b4b83de4905bacf3855abfe0effd3c2682160f919389568cb4f05f5a2a4baff4";
constexpr const char* kFixedRandomDigest = "426fb3079b006eab6b0cc9e198fe28c44033f3d7d31db76d9e425ae78d6e324b";

bool digestIs(const uint8_t* data, size_t length, const char* expectedHex)
{
    uint8_t digest[32];
    shake256(digest, sizeof(digest), data, length);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof(digest); ++i) {
        if (expectedHex[2 * i] != kDigits[digest[i] >> 4] || expectedHex[2 * i + 1] != kDigits[digest[i] & 15]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool selfTest(ISignatureBackend& backend, std::string& failure)
{
    std::vector<uint8_t> publicKey(mldsa65::kPublicKeyBytes);
    std::vector<uint8_t> secretKey(mldsa65::kSecretKeyBytes);
    std::vector<uint8_t> signature(mldsa65::kSignatureBytes);
    uint8_t seed[mldsa65::kSeedBytes];
    uint8_t random[mldsa65::kRandomBytes];
    for (size_t i = 0; i < sizeof(seed); ++i) {
        seed[i] = static_cast<uint8_t>(i);
        random[i] = static_cast<uint8_t>(0xa0 + i);
    }
    const uint8_t zero[mldsa65::kRandomBytes] = {};
    const auto* message = reinterpret_cast<const uint8_t*>(kSelfTestMessage);
    const size_t messageLength = std::strlen(kSelfTestMessage);
    const auto* context = reinterpret_cast<const uint8_t*>(kSelfTestContext);
    const size_t contextLength = std::strlen(kSelfTestContext);

    auto fail = [&](const char* what) {
        failure = what;
        secureWipe(secretKey.data(), secretKey.size());
        return false;
    };
    if (!backend.keypairFromSeed(seed, publicKey.data(), secretKey.data())) {
        return fail("key generation failed");
    }
    if (!digestIs(publicKey.data(), publicKey.size(), kPublicKeyDigest) ||
        !digestIs(secretKey.data(), secretKey.size(), kSecretKeyDigest)) {
        return fail("key pair differs from the known answer");
    }
    if (!backend.sign(signature.data(), secretKey.data(), message, messageLength, context, contextLength, zero) ||
        !digestIs(signature.data(), signature.size(), kDeterministicDigest)) {
        return fail("deterministic signature differs from the known answer");
    }
    if (!backend.verify(publicKey.data(), message, messageLength, context, contextLength, signature.data(),
                        signature.size())) {
        return fail("known signature refused");
    }
    if (!backend.sign(signature.data(), secretKey.data(), message, messageLength, context, contextLength, random) ||
        !digestIs(signature.data(), signature.size(), kFixedRandomDigest)) {
        return fail("signature with fixed randomness differs from the known answer");
    }
    signature[100] ^= 0x01;
    if (backend.verify(publicKey.data(), message, messageLength, context, contextLength, signature.data(),
                       signature.size())) {
        return fail("damaged signature accepted");
    }
    secureWipe(secretKey.data(), secretKey.size());
    failure.clear();
    return true;
}

bool signHedged(ISignatureBackend& backend, uint8_t* signature, const uint8_t* secretKey, const uint8_t* message,
                size_t messageLength, const uint8_t* context, size_t contextLength)
{
    uint8_t random[mldsa65::kRandomBytes];
    if (!stl::secure_random::fill(random, sizeof(random))) {
        return false;
    }
    const bool ok = backend.sign(signature, secretKey, message, messageLength, context, contextLength, random);
    secureWipe(random, sizeof(random));
    return ok;
}

BackendSelection selectBackend()
{
    BackendSelection selection;
#ifdef ZARN_PQ_BUILTIN_ONLY
    selection.openSslStatus = "not used: the build forces the built-in implementation";
#else
    std::string reason;
    std::unique_ptr<ISignatureBackend> openSsl = makeOpenSslBackend(reason);
    if (!openSsl) {
        selection.openSslStatus = reason;
    } else if (!selfTest(*openSsl, reason)) {
        selection.openSslStatus = "self-test failed: " + reason;
    } else {
        selection.backend = std::move(openSsl);
    }
#endif
    std::string builtinFailure;
    std::unique_ptr<ISignatureBackend> builtin = makeBuiltinBackend();
    if (!selfTest(*builtin, builtinFailure)) {
        selection.builtinStatus = "self-test failed: " + builtinFailure;
    } else if (!selection.backend) {
        selection.backend = std::move(builtin);
    }
    return selection;
}

}  // namespace zarn::coordination::pq
