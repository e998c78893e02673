// Both backends behind the one interface: the start-up self-test, the choice between them, and
// one table of damaged inputs that every backend that runs here, and the independent peer,
// must refuse.
#include "zarn/coordination/pq/signature_backend.h"

#include <gtest/gtest.h>

#include <functional>

#include "pq_test_util.h"
#include "stl/secure_random.h"

namespace zarn::coordination::pq {
namespace {

using namespace test;

constexpr size_t kHintOffset = 48 + 5 * 640;  // c~, then z
constexpr size_t kOmega = 55;

struct KeyPair {
    Bytes publicKey = Bytes(mldsa65::kPublicKeyBytes);
    Bytes secretKey = Bytes(mldsa65::kSecretKeyBytes);
};

KeyPair keysOf(uint8_t first)
{
    Bytes seed(32);
    for (size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<uint8_t>(first + i);
    }
    KeyPair keys;
    mldsa65::keygen(seed.data(), keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

struct VerifyCase {
    std::string name;
    Bytes publicKey;
    Bytes message;
    Bytes context;
    Bytes signature;
    bool valid;
};

// The table: one good signature and every kind of damage to it.
std::vector<VerifyCase> verifyCases()
{
    const KeyPair keys = keysOf(0);
    const KeyPair other = keysOf(100);
    const Bytes message = textBytes("{\"station_id\":\"ZRN-0001\",\"type\":\"HEARTBEAT\"}");
    const Bytes context = textBytes("zarn-coord-msg-v1");
    const Bytes zero(32, 0);
    Bytes signature(mldsa65::kSignatureBytes);
    // A signature whose hints leave padding and hold two positions in one polynomial (the
    // hint cases need both); the message varies by a counter until one does.
    Bytes signedMessage = message;
    for (uint8_t counter = 0;; ++counter) {
        signedMessage.back() = counter;
        mldsa65::sign(signature.data(), keys.secretKey.data(), signedMessage.data(), signedMessage.size(),
                      context.data(), context.size(), zero.data());
        const uint8_t* counts = signature.data() + kHintOffset + kOmega;
        bool twoInOne = false;
        for (int i = 0; i < 6; ++i) {
            twoInOne |= counts[i] - (i > 0 ? counts[i - 1] : 0) >= 2;
        }
        if (counts[5] < kOmega && twoInOne) {
            break;
        }
    }

    std::vector<VerifyCase> cases;
    auto add = [&](const std::string& name, const std::function<void(VerifyCase&)>& damage, bool valid = false) {
        VerifyCase c{name, keys.publicKey, signedMessage, context, signature, valid};
        damage(c);
        cases.push_back(std::move(c));
    };
    add(
        "the good signature verifies", [](VerifyCase&) {}, true);
    add("3308 bytes", [](VerifyCase& c) { c.signature.pop_back(); });
    add("3310 bytes", [](VerifyCase& c) { c.signature.push_back(0); });
    add("a flipped bit in c~", [](VerifyCase& c) { c.signature[3] ^= 0x10; });
    add("a flipped bit in z", [](VerifyCase& c) { c.signature[1000] ^= 0x01; });
    add("a flipped bit in the message", [](VerifyCase& c) { c.message[5] ^= 0x02; });
    add("a flipped bit in the context", [](VerifyCase& c) { c.context[0] ^= 0x01; });
    add("another key", [&](VerifyCase& c) { c.publicKey = other.publicKey; });
    add("no context", [](VerifyCase& c) { c.context.clear(); });
    add("another context", [](VerifyCase& c) { c.context = textBytes("zarn-coord-auth-v1"); });
    add("hint positions not increasing", [](VerifyCase& c) {
        uint8_t* hint = c.signature.data() + kHintOffset;
        for (int i = 0, start = 0; i < 6; start = hint[kOmega + i], ++i) {
            if (hint[kOmega + i] - start >= 2) {
                std::swap(hint[start], hint[start + 1]);
                break;
            }
        }
    });
    add("hint count above 55", [](VerifyCase& c) { c.signature[kHintOffset + kOmega + 5] = kOmega + 1; });
    add("hint counts decreasing", [](VerifyCase& c) {
        uint8_t* counts = c.signature.data() + kHintOffset + kOmega;
        counts[4] = static_cast<uint8_t>(counts[5] + 1);
    });
    add("non-zero hint padding", [](VerifyCase& c) {
        uint8_t* hint = c.signature.data() + kHintOffset;
        hint[kOmega - 1] = 1;
    });
    return cases;
}

void expectTableRefusals(ISignatureBackend& backend)
{
    for (const VerifyCase& c : verifyCases()) {
        EXPECT_EQ(backend.verify(c.publicKey.data(), c.message.data(), c.message.size(), c.context.data(),
                                 c.context.size(), c.signature.data(), c.signature.size()),
                  c.valid)
            << backend.name() << ": " << c.name;
    }
}

TEST(SignatureBackend, BuiltinPassesItsSelfTestAndRefusesEveryDamagedInput)
{
    auto backend = makeBuiltinBackend();
    std::string failure;
    EXPECT_TRUE(selfTest(*backend, failure)) << failure;
    expectTableRefusals(*backend);
}

TEST(SignatureBackend, OpenSslRefusesEveryDamagedInputWhereTheLibraryOffersTheAlgorithm)
{
    std::string reason;
    auto backend = makeOpenSslBackend(reason);
    if (!backend) {
        GTEST_SKIP() << reason;
    }
    std::string failure;
    ASSERT_TRUE(selfTest(*backend, failure)) << failure;
    expectTableRefusals(*backend);
}

TEST(SignatureBackend, IndependentPeerRefusesEveryDamagedInput)
{
    if (!peerAvailable()) {
        GTEST_SKIP() << "node or the npm packages of tests/system are not installed (scripts/setup.sh)";
    }
    const std::vector<VerifyCase> cases = verifyCases();
    nlohmann::json ops = nlohmann::json::array();
    for (const VerifyCase& c : cases) {
        ops.push_back({{"op", "verify"},
                       {"public_key", toHex(c.publicKey)},
                       {"message", toHex(c.message)},
                       {"context", toHex(c.context)},
                       {"signature", toHex(c.signature)}});
    }
    const nlohmann::json results = runPeerOps(ops);
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i]["ok"].get<bool>(), cases[i].valid) << "peer: " << cases[i].name;
    }
}

// A backend whose answers are all wrong in one way each: the self-test must notice.
class WrongBackend final : public ISignatureBackend {
public:
    enum class Fault { WrongKey, WrongSignature, AcceptsAnything, KeygenFails };
    explicit WrongBackend(Fault fault) : m_fault(fault) {}
    const char* name() const override { return "wrong"; }
    bool keypairFromSeed(const uint8_t* seed, uint8_t* publicKey, uint8_t* secretKey) override
    {
        if (m_fault == Fault::KeygenFails) {
            return false;
        }
        m_real->keypairFromSeed(seed, publicKey, secretKey);
        if (m_fault == Fault::WrongKey) {
            publicKey[0] ^= 1;
        }
        return true;
    }
    bool sign(uint8_t* signature, const uint8_t* secretKey, const uint8_t* message, size_t messageLength,
              const uint8_t* context, size_t contextLength, const uint8_t* random) override
    {
        // Ignores the randomness it is given.
        const uint8_t zero[32] = {};
        return m_real->sign(signature, secretKey, message, messageLength, context, contextLength,
                            m_fault == Fault::WrongSignature ? zero : random);
    }
    bool verify(const uint8_t* publicKey, const uint8_t* message, size_t messageLength, const uint8_t* context,
                size_t contextLength, const uint8_t* signature, size_t signatureLength) override
    {
        return m_fault == Fault::AcceptsAnything ||
               m_real->verify(publicKey, message, messageLength, context, contextLength, signature, signatureLength);
    }

private:
    Fault m_fault;
    std::unique_ptr<ISignatureBackend> m_real = makeBuiltinBackend();
};

TEST(SignatureBackend, SelfTestCatchesEachKindOfWrongAnswer)
{
    const struct {
        WrongBackend::Fault fault;
        const char* failure;
    } rows[] = {
        {WrongBackend::Fault::KeygenFails, "key generation failed"},
        {WrongBackend::Fault::WrongKey, "key pair differs from the known answer"},
        {WrongBackend::Fault::WrongSignature, "signature with fixed randomness differs from the known answer"},
        {WrongBackend::Fault::AcceptsAnything, "damaged signature accepted"},
    };
    for (const auto& row : rows) {
        WrongBackend backend(row.fault);
        std::string failure;
        EXPECT_FALSE(selfTest(backend, failure));
        EXPECT_EQ(failure, row.failure);
    }
}

TEST(SignatureBackend, SelectionTakesTheTlsLibraryOnlyWhenItsProbeAndSelfTestPass)
{
    const BackendSelection selection = selectBackend();
    ASSERT_NE(selection.backend, nullptr);
    EXPECT_TRUE(selection.builtinStatus.empty()) << selection.builtinStatus;
    std::string reason;
    const bool offered = makeOpenSslBackend(reason) != nullptr;
#ifdef ZARN_PQ_BUILTIN_ONLY
    const bool expectOpenSsl = false;
#else
    const bool expectOpenSsl = offered && selection.openSslStatus.empty();
#endif
    EXPECT_STREQ(selection.backend->name(), expectOpenSsl ? "OpenSSL" : "built-in");
    if (!offered) {
        EXPECT_NE(selection.openSslStatus.find("ML-DSA-65 not offered by OpenSSL"), std::string::npos)
            << selection.openSslStatus;
    }
}

class FailingRandom final : public stl::secure_random::ISecureRandomSource {
public:
    bool fill(uint8_t*, size_t) override { return false; }
};

TEST(SignatureBackend, HedgedSigningFailsWhenTheRandomSourceFails)
{
    auto backend = makeBuiltinBackend();
    const KeyPair keys = keysOf(0);
    Bytes signature(mldsa65::kSignatureBytes);
    const Bytes message = textBytes("m");
    EXPECT_TRUE(
        signHedged(*backend, signature.data(), keys.secretKey.data(), message.data(), message.size(), nullptr, 0));
    FailingRandom failing;
    stl::secure_random::setSource(&failing);
    EXPECT_FALSE(
        signHedged(*backend, signature.data(), keys.secretKey.data(), message.data(), message.size(), nullptr, 0));
    stl::secure_random::resetSource();
}

}  // namespace
}  // namespace zarn::coordination::pq
