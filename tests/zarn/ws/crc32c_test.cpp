#include "zarn/ws/crc32c.h"

#include <string>

#include <gtest/gtest.h>

namespace {

const uint8_t* bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(Crc32c, KnownValues)
{
    struct Case {
        std::string input;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xE3069283u},
        {"a", 0xC1D04330u},
        {std::string(32, '\0'), 0x8A9136AAu},
        {std::string(32, '\xFF'), 0x62A8AB43u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zarn::ws::crc32c(bytes(c.input), c.input.size()), c.expected)
            << "input of " << c.input.size() << " bytes";
    }
}

TEST(Crc32c, ChainsAtEverySplitPoint)
{
    const std::string text = "123456789";
    for (size_t split = 0; split <= text.size(); ++split) {
        const uint32_t first = zarn::ws::crc32c(bytes(text), split);
        EXPECT_EQ(zarn::ws::crc32c(bytes(text) + split, text.size() - split, first), 0xE3069283u)
            << "split at " << split;
    }
}

TEST(Crc32c, EmptyAndNullInputs)
{
    EXPECT_EQ(zarn::ws::crc32c(nullptr, 0, 0x12345678u), 0x12345678u);
    EXPECT_EQ(zarn::ws::crc32c(nullptr, 5), 0xFFFFFFFFu);
}

}  // namespace
