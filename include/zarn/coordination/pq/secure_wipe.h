// Zeroing of secret bytes that the compiler may not drop as a dead store.
//
// Lock: none.
#pragma once

#include <cstddef>

namespace zarn::coordination::pq {

void secureWipe(void* data, size_t length);

}  // namespace zarn::coordination::pq
