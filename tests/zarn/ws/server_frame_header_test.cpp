#include "zarn/ws/server_frame_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zarn::ws::kTextOpcode;
using zarn::ws::serverFrameHeader;

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

TEST(ServerFrameHeader, LengthTakesItsShortestFormAtEachBoundary)
{
    struct Row {
        uint64_t length;
        std::string header;
    };
    const Row rows[] = {
        {0, bytes({0x81, 0x00})},
        {125, bytes({0x81, 0x7d})},
        {126, bytes({0x81, 0x7e, 0x00, 0x7e})},
        {65535, bytes({0x81, 0x7e, 0xff, 0xff})},
        {65536, bytes({0x81, 0x7f, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
        {87384, bytes({0x81, 0x7f, 0, 0, 0, 0, 0, 0x01, 0x55, 0x58})},
        {0x0102030405060708ULL, bytes({0x81, 0x7f, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(serverFrameHeader(kTextOpcode, row.length), row.header) << "length " << row.length;
    }
}

TEST(ServerFrameHeader, OpcodeIsKeptToItsFourBitsBesideFin)
{
    EXPECT_EQ(serverFrameHeader(0x2, 3), bytes({0x82, 0x03}));
    EXPECT_EQ(serverFrameHeader(0xf1, 3), bytes({0x81, 0x03}));
}

}  // namespace
