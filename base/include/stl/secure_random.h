// Random bytes for secrets (signing randomness, challenges, nonces, codes and tokens). The real
// source is the kernel's getrandom(2), which blocks only until the kernel's pool is first
// initialised after boot; a test installs a fixed or failing source instead.
//
// Lock: none; the source pointer is atomic. A source installed by a test must outlive its use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stl::secure_random {

class ISecureRandomSource {
public:
    virtual ~ISecureRandomSource() = default;
    // Fills all `length` bytes; false when it cannot (the buffer's content is then unspecified).
    virtual bool fill(uint8_t* out, size_t length) = 0;
};

// Installs a source (null restores the real one) / restores the real one.
void setSource(ISecureRandomSource* source);
void resetSource();

// A number that changes with every setSource and resetSource, so that a generator seeded from
// the source can tell that it has to be seeded again.
uint64_t sourceGeneration();

// `length` random bytes from the current source; false when the source failed, in which case
// the buffer is zeroed so that a caller ignoring the result never uses stale bytes.
bool fill(uint8_t* out, size_t length);

}  // namespace stl::secure_random
