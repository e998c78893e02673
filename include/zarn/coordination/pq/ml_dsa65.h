// ML-DSA-65, the module-lattice signature of FIPS 204 at its middle parameter set (k = 6,
// l = 5, eta = 4, tau = 49, gamma1 = 2^19, gamma2 = (q - 1) / 32, omega = 55), in its pure form:
// the signed text is M' = 0 || len(ctx) || ctx || M with a context of at most 255 bytes.
//
// Signing touches secret data only through arithmetic without secret-dependent branches or
// memory indices; what may show is the number of rejected attempts. Secret intermediates are
// zeroed before return.
//
// Lock: none; functions of their arguments only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::coordination::pq::mldsa65 {

constexpr size_t kSeedBytes = 32;    // key generation seed (xi)
constexpr size_t kRandomBytes = 32;  // signing randomness (rnd); all zero signs deterministically
constexpr size_t kPublicKeyBytes = 1952;
constexpr size_t kSecretKeyBytes = 4032;
constexpr size_t kSignatureBytes = 3309;
constexpr size_t kMaxContextBytes = 255;

// The key pair that the seed determines.
void keygen(const uint8_t seed[kSeedBytes], uint8_t publicKey[kPublicKeyBytes], uint8_t secretKey[kSecretKeyBytes]);

// Signs `message` under `context`; false (and nothing written) when the context is too long.
bool sign(uint8_t signature[kSignatureBytes], const uint8_t secretKey[kSecretKeyBytes], const uint8_t* message,
          size_t messageLength, const uint8_t* context, size_t contextLength, const uint8_t random[kRandomBytes]);

// True only for a well-formed signature of `message` under `context` by the key's owner.
bool verify(const uint8_t publicKey[kPublicKeyBytes], const uint8_t* message, size_t messageLength,
            const uint8_t* context, size_t contextLength, const uint8_t* signature, size_t signatureLength);

// Building blocks, exposed for their own tests: the rounding functions on a coefficient in
// [0, q).
namespace detail {
constexpr int32_t kQ = 8380417;
constexpr int32_t kGamma2 = (kQ - 1) / 32;
void decompose(int32_t a, int32_t& high, int32_t& low);
void power2Round(int32_t a, int32_t& high, int32_t& low);
}  // namespace detail

}  // namespace zarn::coordination::pq::mldsa65
