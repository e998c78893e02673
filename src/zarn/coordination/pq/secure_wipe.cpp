#include "zarn/coordination/pq/secure_wipe.h"

#include <cstring>

namespace zarn::coordination::pq {

void secureWipe(void* data, size_t length)
{
    if (length == 0) {
        return;
    }
    std::memset(data, 0, length);
    // The barrier tells the compiler that the zeroed memory is read, so the store stays.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace zarn::coordination::pq
