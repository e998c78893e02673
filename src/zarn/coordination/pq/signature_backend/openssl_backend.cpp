// The TLS library's ML-DSA-65, reached only through interfaces that its 3.0 headers already
// declare (key contexts by name, parameters by their text names, digest contexts without a
// digest), so that the program builds against 3.0 and uses the algorithm where a newer library
// offers it at run time.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "zarn/coordination/pq/signature_backend.h"

namespace zarn::coordination::pq {
namespace {

constexpr const char* kAlgorithm = "ML-DSA-65";
// Parameter names of the library's ML-DSA provider.
constexpr const char* kParamSeed = "seed";
constexpr const char* kParamPublic = "pub";
constexpr const char* kParamPrivate = "priv";
constexpr const char* kParamContext = "context-string";
constexpr const char* kParamDeterministic = "deterministic";
constexpr const char* kParamEntropy = "test-entropy";

struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

KeyPtr importKey(const char* param, const uint8_t* bytes, size_t length, int selection)
{
    KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kAlgorithm, nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0) {
        return nullptr;
    }
    OSSL_PARAM params[2] = {
        OSSL_PARAM_construct_octet_string(param, const_cast<uint8_t*>(bytes), length),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, selection, params) <= 0) {
        return nullptr;
    }
    return KeyPtr(key);
}

bool allZero(const uint8_t* bytes, size_t length)
{
    uint8_t any = 0;
    for (size_t i = 0; i < length; ++i) {
        any |= bytes[i];
    }
    return any == 0;
}

class OpenSslBackend final : public ISignatureBackend {
public:
    const char* name() const override { return "OpenSSL"; }

    bool keypairFromSeed(const uint8_t* seed, uint8_t* publicKey, uint8_t* secretKey) override
    {
        KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kAlgorithm, nullptr));
        bool ok = false;
        if (context && EVP_PKEY_keygen_init(context.get()) > 0) {
            OSSL_PARAM params[2] = {
                OSSL_PARAM_construct_octet_string(kParamSeed, const_cast<uint8_t*>(seed), mldsa65::kSeedBytes),
                OSSL_PARAM_construct_end(),
            };
            EVP_PKEY* generated = nullptr;
            if (EVP_PKEY_CTX_set_params(context.get(), params) > 0 &&
                EVP_PKEY_generate(context.get(), &generated) > 0) {
                KeyPtr key(generated);
                size_t publicLength = 0;
                size_t secretLength = 0;
                ok = EVP_PKEY_get_octet_string_param(key.get(), kParamPublic, publicKey, mldsa65::kPublicKeyBytes,
                                                     &publicLength) > 0 &&
                     EVP_PKEY_get_octet_string_param(key.get(), kParamPrivate, secretKey, mldsa65::kSecretKeyBytes,
                                                     &secretLength) > 0 &&
                     publicLength == mldsa65::kPublicKeyBytes && secretLength == mldsa65::kSecretKeyBytes;
            }
        }
        ERR_clear_error();
        return ok;
    }

    bool sign(uint8_t* signature, const uint8_t* secretKey, const uint8_t* message, size_t messageLength,
              const uint8_t* context, size_t contextLength, const uint8_t* random) override
    {
        if (contextLength > mldsa65::kMaxContextBytes) {
            return false;
        }
        bool ok = false;
        KeyPtr key = importKey(kParamPrivate, secretKey, mldsa65::kSecretKeyBytes, EVP_PKEY_KEYPAIR);
        DigestContextPtr digest(EVP_MD_CTX_new());
        if (key && digest) {
            int deterministic = 1;
            uint8_t none = 0;
            OSSL_PARAM params[3] = {
                OSSL_PARAM_construct_octet_string(
                    kParamContext, contextLength > 0 ? const_cast<uint8_t*>(context) : &none, contextLength),
                allZero(random, mldsa65::kRandomBytes)
                    ? OSSL_PARAM_construct_int(kParamDeterministic, &deterministic)
                    : OSSL_PARAM_construct_octet_string(kParamEntropy, const_cast<uint8_t*>(random),
                                                        mldsa65::kRandomBytes),
                OSSL_PARAM_construct_end(),
            };
            size_t length = mldsa65::kSignatureBytes;
            ok = EVP_DigestSignInit_ex(digest.get(), nullptr, nullptr, nullptr, nullptr, key.get(), params) > 0 &&
                 EVP_DigestSign(digest.get(), signature, &length, message, messageLength) > 0 &&
                 length == mldsa65::kSignatureBytes;
        }
        ERR_clear_error();
        return ok;
    }

    bool verify(const uint8_t* publicKey, const uint8_t* message, size_t messageLength, const uint8_t* context,
                size_t contextLength, const uint8_t* signature, size_t signatureLength) override
    {
        if (contextLength > mldsa65::kMaxContextBytes || signatureLength != mldsa65::kSignatureBytes) {
            return false;
        }
        bool ok = false;
        KeyPtr key = importKey(kParamPublic, publicKey, mldsa65::kPublicKeyBytes, EVP_PKEY_PUBLIC_KEY);
        DigestContextPtr digest(EVP_MD_CTX_new());
        if (key && digest) {
            uint8_t none = 0;
            OSSL_PARAM params[2] = {
                OSSL_PARAM_construct_octet_string(
                    kParamContext, contextLength > 0 ? const_cast<uint8_t*>(context) : &none, contextLength),
                OSSL_PARAM_construct_end(),
            };
            ok = EVP_DigestVerifyInit_ex(digest.get(), nullptr, nullptr, nullptr, nullptr, key.get(), params) > 0 &&
                 EVP_DigestVerify(digest.get(), signature, signatureLength, message, messageLength) == 1;
        }
        ERR_clear_error();
        return ok;
    }
};

}  // namespace

std::unique_ptr<ISignatureBackend> makeOpenSslBackend(std::string& reason)
{
    KeyContextPtr probe(EVP_PKEY_CTX_new_from_name(nullptr, kAlgorithm, nullptr));
    ERR_clear_error();
    if (!probe) {
        reason = std::string(kAlgorithm) + " not offered by " + OpenSSL_version(OPENSSL_VERSION);
        return nullptr;
    }
    reason.clear();
    return std::make_unique<OpenSslBackend>();
}

}  // namespace zarn::coordination::pq
