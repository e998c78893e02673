#include "zarn/coordination/pq/keccak.h"

#include <array>
#include <cstring>

#include "zarn/coordination/pq/secure_wipe.h"

namespace zarn::coordination::pq {
namespace {

constexpr int kRounds = 24;

constexpr uint64_t rotl(uint64_t value, unsigned shift)
{
    return shift == 0 ? value : (value << shift) | (value >> (64 - shift));
}

// Round constants from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1: bit 2^j - 1 of round i's
// constant is the LFSR output number j + 7i.
constexpr std::array<uint64_t, kRounds> makeRoundConstants()
{
    std::array<uint64_t, kRounds> constants{};
    uint8_t lfsr = 1;
    for (int round = 0; round < kRounds; ++round) {
        uint64_t constant = 0;
        for (int j = 0; j < 7; ++j) {
            if ((lfsr & 1) != 0) {
                constant |= uint64_t{1} << ((1u << j) - 1);
            }
            lfsr = static_cast<uint8_t>((lfsr & 0x80) != 0 ? (lfsr << 1) ^ 0x71 : lfsr << 1);
        }
        constants[static_cast<size_t>(round)] = constant;
    }
    return constants;
}

// Rotation offsets of rho: walking (x, y) -> (y, 2x + 3y) from (1, 0), step t rotates by
// (t + 1)(t + 2) / 2 mod 64.
constexpr std::array<unsigned, 25> makeRotations()
{
    std::array<unsigned, 25> rotations{};
    unsigned x = 1;
    unsigned y = 0;
    for (unsigned t = 0; t < 24; ++t) {
        rotations[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const unsigned nextY = (2 * x + 3 * y) % 5;
        x = y;
        y = nextY;
    }
    return rotations;
}

constexpr std::array<uint64_t, kRounds> kRoundConstants = makeRoundConstants();
constexpr std::array<unsigned, 25> kRotations = makeRotations();

inline uint64_t loadLane(const uint8_t* bytes)
{
    uint64_t lane = 0;
    for (int i = 7; i >= 0; --i) {
        lane = (lane << 8) | bytes[i];
    }
    return lane;
}

}  // namespace

void keccakF1600(uint64_t a[25])
{
    // One round written out lane by lane (the lane indices follow the (x, y) -> (y, 2x + 3y)
    // walk), so that no index is computed at run time.
    for (int round = 0; round < kRounds; ++round) {
        // theta
        const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
        const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
        const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
        const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
        const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
        const uint64_t d0 = c4 ^ rotl(c1, 1);
        const uint64_t d1 = c0 ^ rotl(c2, 1);
        const uint64_t d2 = c1 ^ rotl(c3, 1);
        const uint64_t d3 = c2 ^ rotl(c4, 1);
        const uint64_t d4 = c3 ^ rotl(c0, 1);
        // rho and pi: lane (x, y) moves to (y, 2x + 3y)
        const uint64_t b0 = rotl(a[0] ^ d0, kRotations[0]);
        const uint64_t b10 = rotl(a[1] ^ d1, kRotations[1]);
        const uint64_t b20 = rotl(a[2] ^ d2, kRotations[2]);
        const uint64_t b5 = rotl(a[3] ^ d3, kRotations[3]);
        const uint64_t b15 = rotl(a[4] ^ d4, kRotations[4]);
        const uint64_t b16 = rotl(a[5] ^ d0, kRotations[5]);
        const uint64_t b1 = rotl(a[6] ^ d1, kRotations[6]);
        const uint64_t b11 = rotl(a[7] ^ d2, kRotations[7]);
        const uint64_t b21 = rotl(a[8] ^ d3, kRotations[8]);
        const uint64_t b6 = rotl(a[9] ^ d4, kRotations[9]);
        const uint64_t b7 = rotl(a[10] ^ d0, kRotations[10]);
        const uint64_t b17 = rotl(a[11] ^ d1, kRotations[11]);
        const uint64_t b2 = rotl(a[12] ^ d2, kRotations[12]);
        const uint64_t b12 = rotl(a[13] ^ d3, kRotations[13]);
        const uint64_t b22 = rotl(a[14] ^ d4, kRotations[14]);
        const uint64_t b23 = rotl(a[15] ^ d0, kRotations[15]);
        const uint64_t b8 = rotl(a[16] ^ d1, kRotations[16]);
        const uint64_t b18 = rotl(a[17] ^ d2, kRotations[17]);
        const uint64_t b3 = rotl(a[18] ^ d3, kRotations[18]);
        const uint64_t b13 = rotl(a[19] ^ d4, kRotations[19]);
        const uint64_t b14 = rotl(a[20] ^ d0, kRotations[20]);
        const uint64_t b24 = rotl(a[21] ^ d1, kRotations[21]);
        const uint64_t b9 = rotl(a[22] ^ d2, kRotations[22]);
        const uint64_t b19 = rotl(a[23] ^ d3, kRotations[23]);
        const uint64_t b4 = rotl(a[24] ^ d4, kRotations[24]);
        // chi
        a[0] = b0 ^ (~b1 & b2);
        a[1] = b1 ^ (~b2 & b3);
        a[2] = b2 ^ (~b3 & b4);
        a[3] = b3 ^ (~b4 & b0);
        a[4] = b4 ^ (~b0 & b1);
        a[5] = b5 ^ (~b6 & b7);
        a[6] = b6 ^ (~b7 & b8);
        a[7] = b7 ^ (~b8 & b9);
        a[8] = b8 ^ (~b9 & b5);
        a[9] = b9 ^ (~b5 & b6);
        a[10] = b10 ^ (~b11 & b12);
        a[11] = b11 ^ (~b12 & b13);
        a[12] = b12 ^ (~b13 & b14);
        a[13] = b13 ^ (~b14 & b10);
        a[14] = b14 ^ (~b10 & b11);
        a[15] = b15 ^ (~b16 & b17);
        a[16] = b16 ^ (~b17 & b18);
        a[17] = b17 ^ (~b18 & b19);
        a[18] = b18 ^ (~b19 & b15);
        a[19] = b19 ^ (~b15 & b16);
        a[20] = b20 ^ (~b21 & b22);
        a[21] = b21 ^ (~b22 & b23);
        a[22] = b22 ^ (~b23 & b24);
        a[23] = b23 ^ (~b24 & b20);
        a[24] = b24 ^ (~b20 & b21);
        // iota
        a[0] ^= kRoundConstants[static_cast<size_t>(round)];
    }
}

Shake::Shake(size_t rate) : m_rate(rate)
{
    std::memset(m_state, 0, sizeof(m_state));
}

Shake::~Shake()
{
    wipe();
}

void Shake::reset()
{
    std::memset(m_state, 0, sizeof(m_state));
    m_position = 0;
    m_squeezing = false;
}

void Shake::wipe()
{
    secureWipe(m_state, sizeof(m_state));
    m_position = 0;
}

void Shake::absorb(const uint8_t* data, size_t length)
{
    if (m_squeezing) {
        return;
    }
    // Whole lanes when aligned, bytes otherwise.
    while (length > 0) {
        if (m_position % 8 == 0 && length >= 8 && m_position + 8 <= m_rate) {
            m_state[m_position / 8] ^= loadLane(data);
            m_position += 8;
            data += 8;
            length -= 8;
        } else {
            m_state[m_position / 8] ^= uint64_t{*data} << (8 * (m_position % 8));
            ++m_position;
            ++data;
            --length;
        }
        if (m_position == m_rate) {
            keccakF1600(m_state);
            m_position = 0;
        }
    }
}

void Shake::_finalize()
{
    // SHAKE's domain bits 1111 followed by the first bit of pad10*1; the last bit of the block
    // closes the padding.
    m_state[m_position / 8] ^= uint64_t{0x1F} << (8 * (m_position % 8));
    m_state[(m_rate - 1) / 8] ^= uint64_t{0x80} << (8 * ((m_rate - 1) % 8));
    keccakF1600(m_state);
    m_position = 0;
    m_squeezing = true;
}

void Shake::squeeze(uint8_t* out, size_t length)
{
    if (!m_squeezing) {
        _finalize();
    }
    while (length > 0) {
        if (m_position == m_rate) {
            keccakF1600(m_state);
            m_position = 0;
        }
        if (m_position % 8 == 0 && length >= 8 && m_position + 8 <= m_rate) {
            const uint64_t lane = m_state[m_position / 8];
            for (int i = 0; i < 8; ++i) {
                out[i] = static_cast<uint8_t>(lane >> (8 * i));
            }
            m_position += 8;
            out += 8;
            length -= 8;
        } else {
            *out = static_cast<uint8_t>(m_state[m_position / 8] >> (8 * (m_position % 8)));
            ++m_position;
            ++out;
            --length;
        }
    }
}

void shake128(uint8_t* out, size_t outLength, const uint8_t* in, size_t inLength)
{
    Shake shake = Shake::shake128();
    shake.absorb(in, inLength);
    shake.squeeze(out, outLength);
}

void shake256(uint8_t* out, size_t outLength, const uint8_t* in, size_t inLength)
{
    Shake shake = Shake::shake256();
    shake.absorb(in, inLength);
    shake.squeeze(out, outLength);
}

}  // namespace zarn::coordination::pq
