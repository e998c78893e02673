// The built-in ML-DSA-65 against the committed fixture of an independent implementation, and
// its rounding functions against their definitions.
#include "zarn/coordination/pq/ml_dsa65.h"

#include <gtest/gtest.h>

#include "pq_test_util.h"

namespace zarn::coordination::pq {
namespace {

using namespace test;

TEST(MlDsa65Fixture, KeysAndSignaturesEqualTheIndependentImplementationByteForByte)
{
    const nlohmann::json fixture = nlohmann::json::parse(readFile(fixturePath()));
    const std::string heartbeat = fixture["heartbeat"].get<std::string>();
    for (const auto& entry : fixture["keys"]) {
        SCOPED_TRACE(entry["name"].get<std::string>());
        const Bytes seed = fromHex(entry["seed"].get<std::string>());
        Bytes publicKey(mldsa65::kPublicKeyBytes);
        Bytes secretKey(mldsa65::kSecretKeyBytes);
        mldsa65::keygen(seed.data(), publicKey.data(), secretKey.data());
        EXPECT_EQ(toHex(publicKey), entry["public_key"].get<std::string>());
        EXPECT_EQ(toHex(secretKey), entry["secret_key"].get<std::string>());

        for (const auto& case_ : entry["signatures"]) {
            const std::string name = case_["message"].get<std::string>();
            const size_t contextLength = case_["context_length"].get<size_t>();
            const std::string rndHex = case_["rnd"].get<std::string>();
            SCOPED_TRACE(name + " ctx " + std::to_string(contextLength) + (rndHex.empty() ? " deterministic" : " rnd"));
            const Bytes message = fixtureMessage(name, heartbeat);
            const Bytes context = fixtureContext(contextLength);
            const Bytes random = rndHex.empty() ? Bytes(mldsa65::kRandomBytes, 0) : fromHex(rndHex);
            Bytes signature(mldsa65::kSignatureBytes);
            ASSERT_TRUE(mldsa65::sign(signature.data(), secretKey.data(), message.data(), message.size(),
                                      context.data(), context.size(), random.data()));
            EXPECT_EQ(toHex(signature), case_["signature"].get<std::string>());
            EXPECT_TRUE(mldsa65::verify(publicKey.data(), message.data(), message.size(), context.data(),
                                        context.size(), signature.data(), signature.size()));
        }

        // A context of 256 bytes is refused by both implementations.
        EXPECT_TRUE(entry["context_256_refused"].get<bool>());
        const Bytes longContext = fixtureContext(256);
        Bytes signature(mldsa65::kSignatureBytes, 0x5a);
        const Bytes zero(mldsa65::kRandomBytes, 0);
        EXPECT_FALSE(mldsa65::sign(signature.data(), secretKey.data(), nullptr, 0, longContext.data(),
                                   longContext.size(), zero.data()));
        EXPECT_EQ(signature, Bytes(mldsa65::kSignatureBytes, 0x5a));
    }
}

TEST(MlDsa65Fixture, AcvpKeyGenerationCaseHashesToTheRecordedResult)
{
    // NIST ACVP ML-DSA-65 keyGen, tcId 26: SHA-256 of the expected keys.
    const nlohmann::json fixture = nlohmann::json::parse(readFile(fixturePath()));
    const auto& entry = fixture["keys"][1];
    ASSERT_EQ(entry["seed"].get<std::string>(), "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67");
    EXPECT_EQ(entry["public_key_sha256"].get<std::string>(),
              "b0cc1d6464e1528a478108d4be94be4aca4c7ae69d9595b1e6b752713442022a");
    EXPECT_EQ(entry["secret_key_sha256"].get<std::string>(),
              "75c9d40f0afce322f8f9ba20b7544039c04af1b7a047a8c8b7c429c71d5fc15f");
}

TEST(MlDsa65Fixture, CommittedFixtureIsWhatTheIndependentImplementationProducesToday)
{
    if (!peerAvailable()) {
        GTEST_SKIP() << "node or the npm packages of tests/system are not installed (scripts/setup.sh)";
    }
    const std::string produced = runPeer("fixture");
    ASSERT_FALSE(produced.empty());
    EXPECT_TRUE(produced == readFile(fixturePath())) << "tests/system/mldsa_peer.mjs fixture differs from the file";
}

// Decompose by its definition: r0 = a mod+- 2 gamma2, and the wrap at q - 1 folded into r1 = 0.
void decomposeByDefinition(int32_t a, int32_t& high, int32_t& low)
{
    const int32_t alpha = 2 * mldsa65::detail::kGamma2;
    int32_t r0 = a % alpha;
    if (r0 > alpha / 2) {
        r0 -= alpha;
    }
    if (a - r0 == mldsa65::detail::kQ - 1) {
        high = 0;
        low = r0 - 1;
    } else {
        high = (a - r0) / alpha;
        low = r0;
    }
}

TEST(MlDsa65Rounding, DecomposeAndPower2RoundAgreeWithTheirDefinitionsOnEveryCoefficient)
{
    int decomposeMismatches = 0;
    int roundMismatches = 0;
    for (int32_t a = 0; a < mldsa65::detail::kQ; ++a) {
        int32_t high;
        int32_t low;
        int32_t expectedHigh;
        int32_t expectedLow;
        mldsa65::detail::decompose(a, high, low);
        decomposeByDefinition(a, expectedHigh, expectedLow);
        decomposeMismatches += (high != expectedHigh || low != expectedLow) ? 1 : 0;

        mldsa65::detail::power2Round(a, high, low);
        int32_t r0 = a % 8192;
        if (r0 > 4096) {
            r0 -= 8192;
        }
        roundMismatches += (low != r0 || high != (a - r0) / 8192) ? 1 : 0;
    }
    EXPECT_EQ(decomposeMismatches, 0);
    EXPECT_EQ(roundMismatches, 0);
}

}  // namespace
}  // namespace zarn::coordination::pq
