// CRC-32C (Castagnoli, reflected form, polynomial 0x82F63B78) that guards the headers of the
// cloud link frames and of the station discovery frames.
//
// Lock: none; a plain function over a constant table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::ws {

// CRC-32C of `length` bytes at `data`, continuing from `crc` (0 to start). Calls chain: the CRC of
// A followed by B is crc32c(B, crc32c(A)). A length of 0 returns `crc`; a null `data` with a
// non-zero length returns 0xFFFFFFFF.
uint32_t crc32c(const uint8_t* data, size_t length, uint32_t crc = 0);

}  // namespace zarn::ws
