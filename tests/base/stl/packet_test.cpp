#include <gtest/gtest.h>

#include <vector>

#include "stl/packet.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Packet, ValuesAreAppendedInThePacketOrder)
{
    stl::network::Packet<stl::EndianE::Little> packet;
    packet <<= static_cast<unsigned short>(0x1234);
    EXPECT_EQ(packet.bytes(), (Bytes{0x34, 0x12}));
    packet <<= 0xA1B2C3D4u;
    EXPECT_EQ(packet.bytes(), (Bytes{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}));
    // A big-endian field is converted first.
    packet <<= stl::Endian::hostSync(stl::EndianE::Big, static_cast<unsigned short>(0x0102));
    EXPECT_EQ(packet.size(), 8u);
    EXPECT_EQ(packet.data()[6], 0x01);
    EXPECT_EQ(packet.data()[7], 0x02);
    const unsigned char raw[] = {0xEE};
    packet.append(raw, 1);
    EXPECT_EQ(packet.bytes().back(), 0xEE);
}

TEST(Packet, BigEndianPacketWritesTheMostSignificantByteFirst)
{
    stl::network::Packet<stl::EndianE::Big> packet;
    packet <<= 0x01020304u;
    EXPECT_EQ(packet.bytes(), (Bytes{0x01, 0x02, 0x03, 0x04}));
    packet.clear();
    EXPECT_TRUE(packet.empty());
}

}  // namespace
