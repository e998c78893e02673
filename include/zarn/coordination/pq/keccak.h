// Keccak-f[1600] and the two extendable-output functions built on it, SHAKE128 and SHAKE256.
// A `Shake` absorbs any number of pieces, is finalised once and can then be squeezed in pieces
// of any size: the output is the same stream however it is cut.
//
// Lock: none; a `Shake` is a plain value used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::coordination::pq {

// The permutation over 25 lanes of 64 bits (lane (x, y) at index x + 5y).
void keccakF1600(uint64_t state[25]);

class Shake {
public:
    // Rates in bytes: the part of the 200-byte state that input and output pass through.
    static constexpr size_t kRate128 = 168;
    static constexpr size_t kRate256 = 136;

    explicit Shake(size_t rate);
    ~Shake();
    Shake(const Shake&) = default;
    Shake& operator=(const Shake&) = default;

    static Shake shake128() { return Shake(kRate128); }
    static Shake shake256() { return Shake(kRate256); }

    // Absorbing after the first squeeze is a programming error and is ignored.
    void absorb(const uint8_t* data, size_t length);
    void squeeze(uint8_t* out, size_t length);
    // Back to the empty state of the same rate.
    void reset();
    // Zeroes the state (it may hold secret input).
    void wipe();

private:
    void _finalize();

    uint64_t m_state[25];
    size_t m_rate;
    size_t m_position = 0;  // bytes absorbed into, or squeezed out of, the current block
    bool m_squeezing = false;
};

// One-shot helpers.
void shake128(uint8_t* out, size_t outLength, const uint8_t* in, size_t inLength);
void shake256(uint8_t* out, size_t outLength, const uint8_t* in, size_t inLength);

}  // namespace zarn::coordination::pq
