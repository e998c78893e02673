// stl::network::Packet: a growable byte sequence that frames are built in, each inserted value
// written in the packet's byte order. Locks: none.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "stl/endian.h"

namespace stl::network {

template <EndianE E>
class Packet {
public:
    // Appends the value's bytes in the packet's order.
    template <typename T>
    Packet& operator<<=(const T& value)
    {
        static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "packets take numbers");
        const T wire = Endian::hostSync(E, value);
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &wire, sizeof(T));
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(T));
        return *this;
    }

    // Appends raw bytes as they are.
    void append(const unsigned char* data, std::size_t size) { m_bytes.insert(m_bytes.end(), data, data + size); }

    const std::vector<unsigned char>& bytes() const { return m_bytes; }
    std::vector<unsigned char>& bytes() { return m_bytes; }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    void clear() { m_bytes.clear(); }

private:
    std::vector<unsigned char> m_bytes;
};

}  // namespace stl::network
