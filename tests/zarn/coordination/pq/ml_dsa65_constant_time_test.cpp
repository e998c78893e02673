// Key generation and signing touch secrets without branches or memory indices on them: run
// under valgrind's memcheck with the seed, the secret key and the signing randomness marked
// undefined, only what the algorithm publishes (rejection decisions, the signature) declassified,
// memcheck must report nothing.
// ctest-main: own
// ctest-timeout: 300
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zarn/coordination/pq/ml_dsa65.h"

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZARN_TEST_HAS_MEMCHECK 1
#endif
#endif

namespace zarn::coordination::pq {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The probe run under valgrind: secrets undefined, three signatures of different messages.
int probe()
{
#ifdef ZARN_TEST_HAS_MEMCHECK
    std::vector<uint8_t> seed(mldsa65::kSeedBytes, 0x11);
    std::vector<uint8_t> publicKey(mldsa65::kPublicKeyBytes);
    std::vector<uint8_t> secretKey(mldsa65::kSecretKeyBytes);
    std::vector<uint8_t> signature(mldsa65::kSignatureBytes);
    std::vector<uint8_t> random(mldsa65::kRandomBytes, 0x22);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(seed.data(), seed.size());
    mldsa65::keygen(seed.data(), publicKey.data(), secretKey.data());
    (void)VALGRIND_MAKE_MEM_DEFINED(publicKey.data(), publicKey.size());
    (void)VALGRIND_MAKE_MEM_UNDEFINED(secretKey.data(), secretKey.size());
    (void)VALGRIND_MAKE_MEM_UNDEFINED(random.data(), random.size());
    const char* messages[] = {"", "{\"type\":\"HEARTBEAT\"}", "a third message, signed with fresh rejections"};
    for (const char* text : messages) {
        if (!mldsa65::sign(signature.data(), secretKey.data(), reinterpret_cast<const uint8_t*>(text),
                           std::strlen(text), nullptr, 0, random.data())) {
            return 2;
        }
        // The signature is public: verification of it must hold.
        (void)VALGRIND_MAKE_MEM_DEFINED(signature.data(), signature.size());
        if (!mldsa65::verify(publicKey.data(), reinterpret_cast<const uint8_t*>(text), std::strlen(text), nullptr, 0,
                             signature.data(), signature.size())) {
            return 3;
        }
    }
    return 0;
#else
    return 4;
#endif
}

TEST(ConstantTime, KeygenAndSignShowNothingButTheirRejectionsToMemcheck)
{
    if (kSanitized) {
        GTEST_SKIP() << "valgrind does not run sanitizer builds";
    }
#ifndef ZARN_TEST_HAS_MEMCHECK
    GTEST_SKIP() << "valgrind's headers are not installed (scripts/packages.txt)";
#endif
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "valgrind is not installed (scripts/packages.txt)";
    }
    const std::string command =
        "valgrind --quiet --error-exitcode=99 --track-origins=yes /proc/" + std::to_string(::getpid()) + "/exe --probe";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "99: memcheck found a secret-dependent branch or index";
}

}  // namespace
}  // namespace zarn::coordination::pq

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) {
        return zarn::coordination::pq::probe();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
