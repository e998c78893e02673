#include <gtest/gtest.h>

#include <cstring>

#include "stl/endian.h"

namespace {

using stl::Endian;
using stl::EndianE;

TEST(Endian, HostIsLittleEndian)
{
    EXPECT_EQ(Endian::m_host, EndianE::Little);
    EXPECT_EQ(static_cast<uint32_t>(EndianE::Little), 0u);
    EXPECT_EQ(static_cast<uint32_t>(EndianE::Big), 1u);
}

TEST(Endian, SwapReversesTheBytes)
{
    EXPECT_EQ(Endian::swap(static_cast<uint16_t>(0x1234)), 0x3412);
    EXPECT_EQ(Endian::swap(static_cast<int16_t>(0x0180)), static_cast<int16_t>(0x8001));
    EXPECT_EQ(Endian::swap(0x12345678u), 0x78563412u);
    EXPECT_EQ(Endian::swap(static_cast<int>(0x000000FF)), static_cast<int>(0xFF000000));
    EXPECT_EQ(Endian::swap(0x0102030405060708UL), 0x0807060504030201UL);
    EXPECT_EQ(Endian::swap(static_cast<long>(1)), static_cast<long>(0x0100000000000000L));
    const float value = 1.0f;  // 0x3F800000
    const float swapped = Endian::swap(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &swapped, sizeof(bits));
    EXPECT_EQ(bits, 0x0000803Fu);
    EXPECT_EQ(Endian::swap(swapped), value);
}

TEST(Endian, HostSyncReversesOnlyForTheOtherOrder)
{
    EXPECT_EQ(Endian::hostSync(EndianE::Big, 0x12345678u), 0x78563412u);
    EXPECT_EQ(Endian::hostSync(EndianE::Little, 0x12345678u), 0x12345678u);
    EXPECT_EQ(Endian::hostSync(EndianE::Big, static_cast<uint16_t>(0xABCD)), 0xCDAB);
    EXPECT_EQ(Endian::hostSync(EndianE::Big, Endian::hostSync(EndianE::Big, 0xCAFEu)), 0xCAFEu);
}

}  // namespace
