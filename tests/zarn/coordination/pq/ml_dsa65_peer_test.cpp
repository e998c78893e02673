// The built-in ML-DSA-65 against the independent peer at run time: many deterministic key and
// signature pairs hash to the same value, and hedged signatures of each side verify on the
// other.
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "pq_test_util.h"
#include "zarn/coordination/pq/signature_backend.h"

namespace zarn::coordination::pq {
namespace {

using namespace test;

class PeerCrossCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peerAvailable()) {
            GTEST_SKIP() << "node or the npm packages of tests/system are not installed (scripts/setup.sh)";
        }
    }
};

TEST_F(PeerCrossCheck, TwoHundredDeterministicSeedAndMessagePairsHashToThePeersValue)
{
    constexpr int kPairs = 200;
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(hash, EVP_sha256(), nullptr), 1);
    const Bytes zero(32, 0);
    for (int i = 0; i < kPairs; ++i) {
        const Bytes seed = batchSeed(i);
        const Bytes message = pattern(static_cast<size_t>(i * 37 % 1000));
        Bytes publicKey(mldsa65::kPublicKeyBytes);
        Bytes secretKey(mldsa65::kSecretKeyBytes);
        Bytes signature(mldsa65::kSignatureBytes);
        mldsa65::keygen(seed.data(), publicKey.data(), secretKey.data());
        mldsa65::sign(signature.data(), secretKey.data(), message.data(), message.size(), nullptr, 0, zero.data());
        EVP_DigestUpdate(hash, publicKey.data(), publicKey.size());
        EVP_DigestUpdate(hash, signature.data(), signature.size());
    }
    Bytes digest(32);
    unsigned length = 0;
    EVP_DigestFinal_ex(hash, digest.data(), &length);
    EVP_MD_CTX_free(hash);

    const nlohmann::json results = runPeerOps(nlohmann::json::array({{{"op", "batch"}, {"count", kPairs}}}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(toHex(digest), results[0]["sha256"].get<std::string>());
}

TEST_F(PeerCrossCheck, HedgedSignaturesOfEachSideVerifyOnTheOther)
{
    auto backend = makeBuiltinBackend();
    const Bytes seed = batchSeed(7);
    Bytes publicKey(mldsa65::kPublicKeyBytes);
    Bytes secretKey(mldsa65::kSecretKeyBytes);
    mldsa65::keygen(seed.data(), publicKey.data(), secretKey.data());
    const struct {
        const char* name;
        Bytes message;
        Bytes context;
    } rows[] = {
        {"empty message, no context", {}, {}},
        {"text under a context", textBytes("{\"type\":\"HEARTBEAT\"}"), textBytes("zarn-coord-msg-v1")},
        {"large message under a 255-byte context", pattern(87400), fixtureContext(255)},
    };
    nlohmann::json ops = nlohmann::json::array();
    std::vector<Bytes> ours;
    for (const auto& row : rows) {
        Bytes signature(mldsa65::kSignatureBytes);
        ASSERT_TRUE(signHedged(*backend, signature.data(), secretKey.data(), row.message.data(), row.message.size(),
                               row.context.data(), row.context.size()));
        ours.push_back(signature);
        ops.push_back({{"op", "verify"},
                       {"public_key", toHex(publicKey)},
                       {"message", toHex(row.message)},
                       {"context", toHex(row.context)},
                       {"signature", toHex(signature)}});
        ops.push_back({{"op", "sign"},
                       {"hedged", true},
                       {"secret_key", toHex(secretKey)},
                       {"message", toHex(row.message)},
                       {"context", toHex(row.context)}});
    }
    const nlohmann::json results = runPeerOps(ops);
    ASSERT_EQ(results.size(), 2 * std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_TRUE(results[2 * i]["ok"].get<bool>()) << "the peer refused our hedged signature";
        const Bytes theirs = fromHex(results[2 * i + 1]["signature"].get<std::string>());
        EXPECT_NE(theirs, ours[i]);
        EXPECT_TRUE(backend->verify(publicKey.data(), rows[i].message.data(), rows[i].message.size(),
                                    rows[i].context.data(), rows[i].context.size(), theirs.data(), theirs.size()))
            << "we refused the peer's hedged signature";
    }
}

}  // namespace
}  // namespace zarn::coordination::pq
