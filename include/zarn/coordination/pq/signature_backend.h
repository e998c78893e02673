// ML-DSA-65 behind one interface with two implementations: the built-in one (ml_dsa65.h) and
// the TLS library's, which is taken only when the linked library offers "ML-DSA-65" at run
// time. Both must pass the same known-answer self-test before they are used; `selectBackend`
// makes that choice once at start.
//
// Lock: none; a backend holds no mutable state and may be used from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zarn/coordination/pq/ml_dsa65.h"

namespace zarn::coordination::pq {

class ISignatureBackend {
public:
    virtual ~ISignatureBackend() = default;
    virtual const char* name() const = 0;
    // The key pair of a 32-byte seed.
    virtual bool keypairFromSeed(const uint8_t* seed, uint8_t* publicKey, uint8_t* secretKey) = 0;
    // A signature under `context` (at most 255 bytes) with the given 32 bytes of signing
    // randomness; all zero bytes sign deterministically.
    virtual bool sign(uint8_t* signature, const uint8_t* secretKey, const uint8_t* message, size_t messageLength,
                      const uint8_t* context, size_t contextLength, const uint8_t* random) = 0;
    virtual bool verify(const uint8_t* publicKey, const uint8_t* message, size_t messageLength, const uint8_t* context,
                        size_t contextLength, const uint8_t* signature, size_t signatureLength) = 0;
};

std::unique_ptr<ISignatureBackend> makeBuiltinBackend();
// The TLS library's implementation, or null with the reason in `reason` when the library does
// not offer the algorithm.
std::unique_ptr<ISignatureBackend> makeOpenSslBackend(std::string& reason);

// Known answers: keys of a fixed seed, deterministic and fixed-randomness signatures, and the
// refusal of a damaged signature. False with the first failure in `failure`.
bool selfTest(ISignatureBackend& backend, std::string& failure);

// Hedged signing: fresh randomness from the secure random source; false when that fails.
bool signHedged(ISignatureBackend& backend, uint8_t* signature, const uint8_t* secretKey, const uint8_t* message,
                size_t messageLength, const uint8_t* context, size_t contextLength);

struct BackendSelection {
    std::unique_ptr<ISignatureBackend> backend;  // null when no backend passed its self-test
    std::string openSslStatus;                   // why the TLS library's was not taken; empty when taken
    std::string builtinStatus;                   // the built-in self-test's failure; empty when it passed
};

// The TLS library's backend when it is offered, passes its self-test and the build does not
// force the built-in one; else the built-in one when it passes its self-test.
BackendSelection selectBackend();

}  // namespace zarn::coordination::pq
