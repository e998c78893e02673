// The own SHAKE128/256 against the TLS library's, on random inputs of many lengths and outputs
// squeezed in pieces of varying size (the TLS library squeezes its output in one go).
#include "zarn/coordination/pq/keccak.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

namespace zarn::coordination::pq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes librarySqueeze(const EVP_MD* md, const Bytes& input, size_t outLength)
{
    Bytes out(outLength + 1);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(context, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(context, input.data(), input.size()), 1);
    if (outLength > 0) {
        EXPECT_EQ(EVP_DigestFinalXOF(context, out.data(), outLength), 1);
    }
    EVP_MD_CTX_free(context);
    out.resize(outLength);
    return out;
}

struct Variant {
    const char* name;
    size_t rate;
    const EVP_MD* (*md)();
};

TEST(Shake, OutputsOfZeroTo2000BytesSqueezedInPiecesMatchTheTlsLibrary)
{
    const Variant variants[] = {{"SHAKE128", Shake::kRate128, EVP_shake128},
                                {"SHAKE256", Shake::kRate256, EVP_shake256}};
    std::mt19937 random(20261226);
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        for (int round = 0; round < 60; ++round) {
            // Input lengths at the block boundaries first, then at random.
            const size_t edges[] = {0,
                                    1,
                                    variant.rate - 1,
                                    variant.rate,
                                    variant.rate + 1,
                                    2 * variant.rate,
                                    2 * variant.rate + 7,
                                    3 * variant.rate - 1};
            const size_t inLength = round < 8 ? edges[round] : random() % 700;
            const size_t outLength = round == 0 ? 0 : random() % 2001;
            Bytes input(inLength);
            for (uint8_t& b : input) {
                b = static_cast<uint8_t>(random());
            }
            Shake shake(variant.rate);
            // Absorb in pieces as well.
            size_t absorbed = 0;
            while (absorbed < input.size()) {
                const size_t piece = std::min<size_t>(input.size() - absorbed, 1 + random() % 200);
                shake.absorb(input.data() + absorbed, piece);
                absorbed += piece;
            }
            Bytes out(outLength);
            size_t squeezed = 0;
            while (squeezed < outLength) {
                const size_t piece = std::min<size_t>(outLength - squeezed, random() % 300);
                shake.squeeze(out.data() + squeezed, piece);
                squeezed += piece;
            }
            EXPECT_EQ(out, librarySqueeze(variant.md(), input, outLength))
                << "input " << inLength << " bytes, output " << outLength << " bytes";
        }
    }
}

TEST(Shake, ResetStartsAnEmptyStreamAgain)
{
    Shake shake = Shake::shake256();
    const uint8_t text[] = {'a', 'b', 'c'};
    shake.absorb(text, sizeof(text));
    uint8_t first[40];
    shake.squeeze(first, sizeof(first));
    shake.reset();
    shake.absorb(text, sizeof(text));
    uint8_t second[40];
    shake.squeeze(second, sizeof(second));
    EXPECT_EQ(Bytes(first, first + 40), Bytes(second, second + 40));
    EXPECT_EQ(Bytes(first, first + 40), librarySqueeze(EVP_shake256(), Bytes(text, text + 3), 40));
}

}  // namespace
}  // namespace zarn::coordination::pq
