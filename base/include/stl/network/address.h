// IPv4 and IPv6 address values that carry their own text, and the socket address record
// NetworkAddress (an address with a port in the operating system's socket address form).
//
// Locking: none. Every value belongs to one object or one stack frame; the functions work on
// their arguments only and may run on any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

#include "stl/string.h"
#include "stl/string_utils.h"

namespace network {

enum class IPVerE : uint32_t {
    IPv4 = 0,
    IPv6 = 1,
    Unspecified = 2,  // no version; as a request or a filter: either version
};

// Address family per version: AF_INET for IPv4, AF_INET6 for IPv6.
extern const uint16_t _afLUT[2];

// Address family of a version; AF_UNSPEC for Unspecified.
int addressFamily(IPVerE version);

class IPv4 {
public:
    static constexpr size_t kTextSize = 16;  // "255.255.255.255" and its NUL

    IPv4();
    explicit IPv4(unsigned int netAddr);
    explicit IPv4(const char* text);
    explicit IPv4(const stl::String& text);

    void reset();
    // Stores the address (network byte order) and builds its dotted text.
    void set(unsigned int netAddr);
    // Parses dotted-decimal text; on failure logs it and resets the value to 0.0.0.0.
    bool parse(const char* text);
    bool parse(const stl::String& text);

    unsigned int netAddr() const { return m_addr; }
    const char* ipStr() const { return m_text; }
    uint64_t ipStrLen() const { return m_textLen; }

private:
    unsigned int m_addr = 0;
    char m_text[kTextSize] = {};
    uint64_t m_textLen = 0;
};

class IPv6 {
public:
    static constexpr size_t kBytes = 16;
    static constexpr size_t kTextSize = 40;  // at most 39 characters and the NUL

    IPv6();
    explicit IPv6(const unsigned char* netAddr);

    // The all-zero address with the text "::0".
    void reset();
    // Stores 16 bytes (network order) and builds the canonical text (RFC 5952).
    void set(const unsigned char* netAddr);
    // Parses the text forms of RFC 4291; on failure logs why and resets the value.
    bool parse(const char* text);
    bool parse(const stl::String& text);

    const unsigned char* netAddr() const { return m_addr; }
    const char* ipStr() const { return m_text; }
    uint64_t ipStrLen() const { return m_textLen; }

private:
    void setText(const char* text, size_t len);

    unsigned char m_addr[kBytes] = {};
    char m_text[kTextSize] = {};
    uint64_t m_textLen = 0;
};

// True when the system's text-to-address conversion accepts the text for that family; false
// for a null or empty text.
bool isValidIPv4(const char* text);
bool isValidIPv4(const stl::String& text);
bool isValidIPv6(const char* text);
bool isValidIPv6(const stl::String& text);

class NetworkAddress {
public:
    NetworkAddress();
    NetworkAddress(const char* text, unsigned short port);
    NetworkAddress(const stl::String& text, unsigned short port);

    bool set(const IPv4& address, unsigned short port);
    bool set(const IPv6& address, unsigned short port);
    // Classifies, parses and stores the address text. A failure logs a warning, clears the
    // valid mark and leaves the stored address as it was.
    bool set(const char* text, unsigned short port);
    bool set(const stl::String& text, unsigned short port);

    static IPVerE detectIpVersion(const char* text);

    bool valid() const { return m_valid; }
    IPVerE getIPVer() const;
    // Socket address length of the version: 16 for IPv4, 28 for IPv6, 0 otherwise.
    uint32_t size() const;
    static constexpr uint32_t sizeMax() { return sizeof(Storage); }

    IPv4 getAsIPv4() const;
    void getAsIPv4(IPv4& out) const;
    IPv6 getAsIPv6() const;
    void getAsIPv6(IPv6& out) const;
    unsigned int getIPv4NetworkAddr() const;
    const unsigned char* getIPv6NetworkAddr() const;

    // Dotted text for IPv4, canonical text for IPv6, empty without version.
    stl::String getIPStr() const;
    // Port in host byte order; 0 without version.
    unsigned short getPort() const;

    const sockaddr* sockAddr() const { return &m_storage.sa; }
    sockaddr* sockAddr() { return &m_storage.sa; }

private:
    union Storage {
        sockaddr sa;
        sockaddr_in in4;
        sockaddr_in6 in6;
    };
    static_assert(sizeof(Storage) == 28, "socket address storage is the IPv6 form");

    Storage m_storage;
    bool m_valid = true;
};

}  // namespace network

namespace stl::string {

// "IPv4", "IPv6", or "<unknown IP version>" for every other value.
template <>
stl::String toString<network::IPVerE>(const network::IPVerE& version);
template <>
stl::String toString<network::IPv4>(const network::IPv4& address);
template <>
stl::String toString<network::IPv6>(const network::IPv6& address);
// "<ip>:<port>" for both versions (no brackets); "<unknown address version>" without version.
template <>
stl::String toString<network::NetworkAddress>(const network::NetworkAddress& address);

}  // namespace stl::string
