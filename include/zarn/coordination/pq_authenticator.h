// The station coordination signer: one ML-DSA-65 key pair (private key and its public
// counterpart), held in memory only. Key generation goes through the TLS library; a library
// without the algorithm leaves the authenticator without a key, which the coordination service
// tolerates (it then runs unsigned).
//
// Lock: m_lock (stl::Mutex, not recursive) guards the keys and the has-key flag. It is taken after
// the coordination service's lock and is a leaf: nothing else is called while it is held except
// the TLS library.
#pragma once

#include "stl/mutex.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zarn::coordination {

class PQAuthenticator {
public:
    static constexpr const char* kAlgorithm = "ML-DSA-65";

    PQAuthenticator() = default;
    ~PQAuthenticator();
    PQAuthenticator(const PQAuthenticator&) = delete;
    PQAuthenticator& operator=(const PQAuthenticator&) = delete;

    // Frees any key held, then generates a new key pair; true when one is held afterwards.
    bool generateKeyPair();
    bool hasKeyPair() const;
    // Frees the keys.
    void cleanup();

private:
    void _cleanupLocked();

    mutable stl::Mutex m_lock{stl::String("PQAuthenticator")};
    EVP_PKEY* m_privateKey = nullptr;
    EVP_PKEY* m_publicKey = nullptr;
    bool m_hasKey = false;
};

}  // namespace zarn::coordination
