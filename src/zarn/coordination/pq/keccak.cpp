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
    uint64_t b[25];
    uint64_t c[5];
    uint64_t d[5];
    for (int round = 0; round < kRounds; ++round) {
        // theta
        for (int x = 0; x < 5; ++x) {
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        }
        for (int x = 0; x < 5; ++x) {
            d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
        }
        // rho and pi: lane (x, y) moves to (y, 2x + 3y)
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                const int from = x + 5 * y;
                const int to = y + 5 * ((2 * x + 3 * y) % 5);
                b[to] = rotl(a[from] ^ d[x], kRotations[static_cast<size_t>(from)]);
            }
        }
        // chi
        for (int y = 0; y < 25; y += 5) {
            for (int x = 0; x < 5; ++x) {
                a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
            }
        }
        // iota
        a[0] ^= kRoundConstants[static_cast<size_t>(round)];
    }
}

Shake::Shake(size_t rate) : m_rate(rate) { std::memset(m_state, 0, sizeof(m_state)); }

Shake::~Shake() { wipe(); }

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
