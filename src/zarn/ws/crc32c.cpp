#include "zarn/ws/crc32c.h"

#include <array>

namespace zarn::ws {

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32c(const uint8_t* data, size_t length, uint32_t crc)
{
    if (length == 0) {
        return crc;
    }
    if (data == nullptr) {
        return 0xFFFFFFFFu;
    }
    uint32_t reg = ~crc;
    for (size_t i = 0; i < length; ++i) {
        reg = kTable[(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
    }
    return ~reg;
}

}  // namespace zarn::ws
