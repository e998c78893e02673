#include "zarn/coordination/pq/ml_dsa65.h"
#include "zarn/coordination/pq/signature_backend.h"

namespace zarn::coordination::pq {
namespace {

class BuiltinBackend final : public ISignatureBackend {
public:
    const char* name() const override { return "built-in"; }

    bool keypairFromSeed(const uint8_t* seed, uint8_t* publicKey, uint8_t* secretKey) override
    {
        mldsa65::keygen(seed, publicKey, secretKey);
        return true;
    }

    bool sign(uint8_t* signature, const uint8_t* secretKey, const uint8_t* message, size_t messageLength,
              const uint8_t* context, size_t contextLength, const uint8_t* random) override
    {
        return mldsa65::sign(signature, secretKey, message, messageLength, context, contextLength, random);
    }

    bool verify(const uint8_t* publicKey, const uint8_t* message, size_t messageLength, const uint8_t* context,
                size_t contextLength, const uint8_t* signature, size_t signatureLength) override
    {
        return mldsa65::verify(publicKey, message, messageLength, context, contextLength, signature, signatureLength);
    }
};

}  // namespace

std::unique_ptr<ISignatureBackend> makeBuiltinBackend()
{
    return std::make_unique<BuiltinBackend>();
}

}  // namespace zarn::coordination::pq
