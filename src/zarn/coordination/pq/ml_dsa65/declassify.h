// Marks values derived from secrets as public where the algorithm publishes them (the
// signature's parts, rejection decisions). Under valgrind's memcheck, with the secrets marked
// undefined, every branch or memory index on a secret value that is not declassified here is
// reported; outside valgrind these are a few no-op instructions.
#pragma once

#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZARN_PQ_HAS_MEMCHECK 1
#endif
#endif

namespace zarn::coordination::pq {

inline void declassify(const void* data, size_t length)
{
#ifdef ZARN_PQ_HAS_MEMCHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(data, length);
#else
    (void)data;
    (void)length;
#endif
}

inline bool declassify(bool value)
{
    declassify(&value, sizeof(value));
    return value;
}

}  // namespace zarn::coordination::pq
