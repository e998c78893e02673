// Byte orders and byte reversal. Locks: none; stl::Endian::m_host is fixed at start-up.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace stl {

enum class EndianE : uint32_t {
    Little = 0,
    Big = 1,
};

class Endian {
public:
    // Byte order of the host.
#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    static constexpr EndianE m_host = EndianE::Big;
#else
    static constexpr EndianE m_host = EndianE::Little;
#endif

    // The value with its bytes reversed (float through its 32-bit pattern).
    template <typename T>
    static T swap(const T& value)
    {
        static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "swap reverses numbers");
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "unsupported size");
        if constexpr (sizeof(T) == 1) {
            return value;
        } else if constexpr (sizeof(T) == 2) {
            return fromBits<T>(__builtin_bswap16(toBits<uint16_t>(value)));
        } else if constexpr (sizeof(T) == 4) {
            return fromBits<T>(__builtin_bswap32(toBits<uint32_t>(value)));
        } else {
            return fromBits<T>(__builtin_bswap64(toBits<uint64_t>(value)));
        }
    }

    // Converts between host order and the given order (the same call serves both ways): the
    // value as it is when the order is the host's, else byte-reversed.
    template <typename T>
    static T hostSync(EndianE order, const T& value)
    {
        return order == m_host ? value : swap(value);
    }

private:
    template <typename B, typename T>
    static B toBits(const T& value)
    {
        B bits;
        std::memcpy(&bits, &value, sizeof(B));
        return bits;
    }
    template <typename T, typename B>
    static T fromBits(B bits)
    {
        T value;
        std::memcpy(&value, &bits, sizeof(T));
        return value;
    }
};

}  // namespace stl
