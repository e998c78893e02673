#include "stl/network/address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include "log/logging.h"
#include "stl/assert.h"

namespace network {

const uint16_t _afLUT[2] = {AF_INET, AF_INET6};

int addressFamily(IPVerE version)
{
    switch (version) {
    case IPVerE::IPv4:
        return AF_INET;
    case IPVerE::IPv6:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return static_cast<unsigned>(c - 'A' + 10);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Bounded text builder over a fixed buffer; reports whether anything was cut.
class TextWriter {
public:
    TextWriter(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    void put(char c)
    {
        if (m_len < m_capacity) {
            m_buffer[m_len++] = c;
        } else {
            m_truncated = true;
        }
    }
    void put(const char* text)
    {
        for (; *text != '\0'; ++text) {
            put(*text);
        }
    }
    void putHex(unsigned value)
    {
        static const char kDigits[] = "0123456789abcdef";
        char tmp[4];
        int n = 0;
        do {
            tmp[n++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0 && n < 4);
        while (n > 0) {
            put(tmp[--n]);
        }
    }
    void putDecimal(unsigned value)
    {
        char tmp[4];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 4);
        while (n > 0) {
            put(tmp[--n]);
        }
    }

    size_t length() const { return m_len; }
    bool truncated() const { return m_truncated; }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_len = 0;
    bool m_truncated = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// IPv4

IPv4::IPv4()
{
    reset();
}

IPv4::IPv4(unsigned int netAddr)
{
    set(netAddr);
}

IPv4::IPv4(const char* text)
{
    parse(text);
}

IPv4::IPv4(const stl::String& text)
{
    parse(text);
}

void IPv4::reset()
{
    m_addr = 0;
    std::memcpy(m_text, "0.0.0.0", 8);
    m_textLen = 7;
}

void IPv4::set(unsigned int netAddr)
{
    m_addr = netAddr;
    unsigned char bytes[4];
    std::memcpy(bytes, &netAddr, sizeof bytes);
    TextWriter w(m_text, kTextSize - 1);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            w.put('.');
        }
        w.putDecimal(bytes[i]);
    }
    m_text[w.length()] = '\0';
    m_textLen = w.length();
}

bool IPv4::parse(const stl::String& text)
{
    return parse(text.c_str());
}

bool IPv4::parse(const char* text)
{
    stl::_Assert(text != nullptr, "network", __LINE__);

    // Split into exactly four octet texts of 1 to 3 characters.
    const char* octetStart[4] = {};
    size_t octetLen[4] = {};
    size_t dots = 0;
    size_t len = 0;
    octetStart[0] = text;
    bool ok = true;
    for (const char* p = text; *p != '\0'; ++p, ++len) {
        if (*p == '.') {
            if (++dots > 3) {
                ok = false;
                break;
            }
            octetStart[dots] = p + 1;
        } else {
            ++octetLen[dots];
        }
    }
    ok = ok && dots == 3;

    unsigned char bytes[4] = {};
    for (size_t i = 0; ok && i < 4; ++i) {
        if (octetLen[i] < 1 || octetLen[i] > 3) {
            ok = false;
            break;
        }
        bool converted = false;
        unsigned long consumed = 0;
        bytes[i] = stl::string::stringTo<unsigned char>(octetStart[i], octetLen[i], converted, consumed);
        ok = converted && consumed == octetLen[i];
    }

    if (!ok) {
        LOG_CRITICAL("Failed to parse IPv4 address from \"{}\"", text);
        reset();
        return false;
    }

    std::memcpy(&m_addr, bytes, sizeof bytes);
    // The stored text is the input as written; four octets of at most 3 characters and three
    // dots always fit.
    std::memcpy(m_text, text, len);
    m_text[len] = '\0';
    m_textLen = len;
    return true;
}

// ---------------------------------------------------------------------------------------------
// IPv6

namespace {

// The reader of IPv6 text. The first part is the text before a "::" that follows a group, and
// also everything after a "::" that opens the text; the second part is the text after a "::"
// that follows a group. The two parts report their faults with different messages.
class IPv6TextParser {
public:
    explicit IPv6TextParser(const char* text) : m_text(text) {}

    // Fills `out` with the 16 address bytes; on failure returns the reason.
    const char* parse(unsigned char* out)
    {
        std::memset(m_bytes, 0, sizeof m_bytes);
        const char* fault = run();
        if (fault == nullptr) {
            std::memcpy(out, m_bytes, sizeof m_bytes);
        }
        return fault;
    }

private:
    enum class Side { Left, Right };

    struct Messages {
        const char* emptyHextet;
        const char* expectedColon;
    };

    static const Messages& messages(Side side)
    {
        static const Messages kLeft = {"IPv6 parse: empty hextet", "IPv6 parse: expected ':' between hextets"};
        static const Messages kRight = {"IPv6 parse: empty hextet on right side",
                                        "IPv6 parse: expected ':' between right hextets"};
        return side == Side::Left ? kLeft : kRight;
    }

    char at(size_t i) const { return m_text[i]; }

    const char* run()
    {
        if (m_text == nullptr || m_text[0] == '\0') {
            return "IPv6 parse: empty input";
        }
        if (at(0) == ':') {
            if (at(1) != ':') {
                return "IPv6 parse: leading single ':' is invalid";
            }
            if (at(2) == ':') {
                return "IPv6 parse: multiple '::' not allowed";
            }
            m_pos = 2;
            if (at(m_pos) == '\0') {
                return nullptr;
            }
            // Everything after an opening "::" is read under the first-part rules, with the
            // compression already used, and fills the address up to its end.
            return readRun(Side::Left, true, 0);
        }
        return readRun(Side::Left, false, 0);
    }

    // Reads groups from m_pos. `compressed`: a "::" was already seen, so the groups read here
    // fill the address up to its end. `left`: bytes already taken from the start.
    const char* readRun(Side side, bool compressed, size_t left)
    {
        const Messages& msg = messages(side);
        const size_t room = kBytes - left;
        unsigned char run[kBytes] = {};
        size_t n = 0;  // bytes read in this run

        for (;;) {
            // A group place.
            if (!isHex(at(m_pos))) {
                return msg.emptyHextet;
            }
            if (placeIsDotted()) {
                if (side == Side::Left && n > 12) {
                    return "IPv6 parse: not enough space for embedded IPv4 in left side";
                }
                if (side == Side::Right && room - n < 4) {
                    return "IPv6 parse: not enough room for embedded IPv4 on right side";
                }
                const char* fault = readDotted(run + n);
                if (fault != nullptr) {
                    return fault;
                }
                n += 4;
                if (at(m_pos) != '\0') {
                    return side == Side::Left ? "IPv6 parse: IPv4 tail must end the address"
                                              : "IPv6 parse: embedded IPv4 must terminate the address";
                }
                return finish(run, n, compressed);
            }

            unsigned value = 0;
            int digits = 0;
            while (digits < 4 && isHex(at(m_pos))) {
                value = (value << 4) | hexValue(at(m_pos));
                ++digits;
                ++m_pos;
            }
            if (isHex(at(m_pos))) {
                return msg.expectedColon;
            }
            run[n++] = static_cast<unsigned char>(value >> 8);
            run[n++] = static_cast<unsigned char>(value & 0xFF);

            const char c = at(m_pos);
            if (c == '\0') {
                if (!compressed && n < kBytes) {
                    return "IPv6 parse: address must be exactly 16 bytes without compression";
                }
                return finish(run, n, compressed);
            }
            if (n == room) {
                // Every byte is taken: only a "::" standing for no group may follow, and only
                // where no compression was used yet.
                if (!compressed && c == ':' && at(m_pos + 1) == ':') {
                    std::memcpy(m_bytes, run, n);
                    m_pos += 2;
                    if (at(m_pos) != '\0') {
                        return "IPv6 parse: unexpected trailing characters";
                    }
                    return nullptr;
                }
                return "IPv6 parse: unexpected trailing characters";
            }
            if (c != ':') {
                return msg.expectedColon;
            }
            if (at(m_pos + 1) == '\0') {
                return "IPv6 parse: trailing ':' is invalid";
            }
            if (at(m_pos + 1) == ':' && side == Side::Left) {
                if (compressed) {
                    return "IPv6 parse: multiple '::' not allowed";
                }
                // The first part ends here; the second part fills the address from its end.
                std::memcpy(m_bytes, run, n);
                m_pos += 2;
                if (at(m_pos) == '\0') {
                    return nullptr;
                }
                return readRun(Side::Right, true, n);
            }
            ++m_pos;  // the ':' between groups; in the second part a further ':' is an empty group
        }
    }

    // Places a run: without compression it is the whole address; after a "::" it ends the
    // address.
    const char* finish(const unsigned char* run, size_t n, bool compressed)
    {
        if (!compressed) {
            if (n != kBytes) {
                return "IPv6 parse: address must be exactly 16 bytes without compression";
            }
            std::memcpy(m_bytes, run, n);
            return nullptr;
        }
        std::memcpy(m_bytes + kBytes - n, run, n);
        return nullptr;
    }

    // The text of this group place, up to the next ':' or the end, holds a '.'.
    bool placeIsDotted() const
    {
        for (size_t i = m_pos; at(i) != '\0' && at(i) != ':'; ++i) {
            if (at(i) == '.') {
                return true;
            }
        }
        return false;
    }

    const char* readDotted(unsigned char* out)
    {
        for (int octet = 0; octet < 4; ++octet) {
            if (!isDigit(at(m_pos))) {
                return "IPv6 parse: IPv4 segment does not start with digit";
            }
            unsigned value = 0;
            int digits = 0;
            while (isDigit(at(m_pos))) {
                value = value * 10 + static_cast<unsigned>(at(m_pos) - '0');
                ++digits;
                ++m_pos;
                if (value > 255) {
                    return "IPv6 parse: IPv4 octet out of range";
                }
                if (digits > 3) {
                    return "IPv6 parse: IPv4 octet too long";
                }
            }
            out[octet] = static_cast<unsigned char>(value);
            if (octet < 3) {
                if (at(m_pos) != '.') {
                    return "IPv6 parse: IPv4 requires '.' delimiter";
                }
                ++m_pos;
            }
        }
        return nullptr;
    }

    static constexpr size_t kBytes = IPv6::kBytes;

    const char* m_text;
    size_t m_pos = 0;
    unsigned char m_bytes[kBytes] = {};
};

}  // namespace

IPv6::IPv6()
{
    reset();
}

IPv6::IPv6(const unsigned char* netAddr)
{
    set(netAddr);
}

void IPv6::reset()
{
    std::memset(m_addr, 0, sizeof m_addr);
    setText("::0", 3);
}

void IPv6::setText(const char* text, size_t len)
{
    if (len > kTextSize - 1) {
        len = kTextSize - 1;
    }
    std::memcpy(m_text, text, len);
    m_text[len] = '\0';
    m_textLen = len;
}

void IPv6::set(const unsigned char* netAddr)
{
    if (netAddr == nullptr) {
        LOG_ERROR("IPv6 set: netAddr is null");
        std::memset(m_addr, 0, sizeof m_addr);
        setText("", 0);
        return;
    }
    std::memcpy(m_addr, netAddr, sizeof m_addr);

    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = (static_cast<unsigned>(m_addr[2 * i]) << 8) | m_addr[2 * i + 1];
    }

    char text[kTextSize + 8];
    TextWriter w(text, kTextSize - 1);

    const bool allZero = std::all_of(groups, groups + 8, [](unsigned g) { return g == 0; });
    const bool mapped = !allZero && groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xFFFF;
    if (allZero) {
        w.put("::");
    } else if (mapped) {
        w.put("::ffff:");
        for (int i = 12; i < 16; ++i) {
            if (i > 12) {
                w.put('.');
            }
            w.putDecimal(m_addr[i]);
        }
    } else {
        // The longest run of zero groups (the first one on a tie) is compressed when it spans
        // at least two groups.
        int bestStart = -1;
        int bestLen = 0;
        for (int i = 0; i < 8;) {
            if (groups[i] != 0) {
                ++i;
                continue;
            }
            int j = i;
            while (j < 8 && groups[j] == 0) {
                ++j;
            }
            if (j - i > bestLen) {
                bestStart = i;
                bestLen = j - i;
            }
            i = j;
        }
        if (bestLen < 2) {
            bestStart = -1;
        }
        for (int i = 0; i < 8; ++i) {
            if (i == bestStart) {
                w.put("::");
                i += bestLen - 1;
                continue;
            }
            if (i > 0 && i != bestStart + bestLen) {
                w.put(':');
            }
            w.putHex(groups[i]);
        }
    }
    if (w.truncated()) {
        LOG_ERROR("IPv6 set: textual buffer truncated");
    }
    setText(text, w.length());
}

bool IPv6::parse(const stl::String& text)
{
    return parse(text.c_str());
}

bool IPv6::parse(const char* text)
{
    unsigned char bytes[kBytes];
    IPv6TextParser parser(text);
    const char* fault = parser.parse(bytes);
    if (fault != nullptr) {
        LOG_ERROR("{}", fault);
        reset();
        return false;
    }
    set(bytes);
    // The stored text is the input as written, cut to the buffer.
    setText(text, std::strlen(text));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Validity through the system's conversion

namespace {

bool systemAccepts(int family, const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(family, text, buf) == 1;
}

}  // namespace

bool isValidIPv4(const char* text)
{
    return systemAccepts(AF_INET, text);
}
bool isValidIPv4(const stl::String& text)
{
    return systemAccepts(AF_INET, text.c_str());
}
bool isValidIPv6(const char* text)
{
    return systemAccepts(AF_INET6, text);
}
bool isValidIPv6(const stl::String& text)
{
    return systemAccepts(AF_INET6, text.c_str());
}

// ---------------------------------------------------------------------------------------------
// NetworkAddress

NetworkAddress::NetworkAddress()
{
    std::memset(&m_storage, 0, sizeof m_storage);
}

NetworkAddress::NetworkAddress(const char* text, unsigned short port) : NetworkAddress()
{
    set(text, port);
}

NetworkAddress::NetworkAddress(const stl::String& text, unsigned short port) : NetworkAddress()
{
    set(text, port);
}

bool NetworkAddress::set(const IPv4& address, unsigned short port)
{
    std::memset(&m_storage, 0, sizeof m_storage);
    m_storage.in4.sin_family = AF_INET;
    m_storage.in4.sin_port = htons(port);
    m_storage.in4.sin_addr.s_addr = address.netAddr();
    m_valid = true;
    return true;
}

bool NetworkAddress::set(const IPv6& address, unsigned short port)
{
    std::memset(&m_storage, 0, sizeof m_storage);
    m_storage.in6.sin6_family = AF_INET6;
    m_storage.in6.sin6_port = htons(port);
    std::memcpy(m_storage.in6.sin6_addr.s6_addr, address.netAddr(), IPv6::kBytes);
    m_valid = true;
    return true;
}

bool NetworkAddress::set(const stl::String& text, unsigned short port)
{
    return set(text.c_str(), port);
}

bool NetworkAddress::set(const char* text, unsigned short port)
{
    switch (detectIpVersion(text)) {
    case IPVerE::IPv4: {
        IPv4 address;
        if (address.parse(text)) {
            return set(address, port);
        }
        LOG_WARN("Could not parse IPv4 address \"{}\".", text);
        break;
    }
    case IPVerE::IPv6: {
        IPv6 address;
        if (address.parse(text)) {
            return set(address, port);
        }
        LOG_WARN("Could not parse IPv6 address \"{}\".", text);
        break;
    }
    default:
        LOG_WARN("Could not detect IP version for address \"{}\".", text != nullptr ? text : "");
        break;
    }
    m_valid = false;
    return false;
}

IPVerE NetworkAddress::detectIpVersion(const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        LOG_ERROR("detectIpVersion: empty string");
        return IPVerE::Unspecified;
    }
    if (std::strchr(text, ':') != nullptr) {
        return IPVerE::IPv6;
    }
    size_t dots = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        dots += (*p == '.') ? 1 : 0;
    }
    if (dots == 3) {
        return IPVerE::IPv4;
    }
    if (dots > 0) {
        LOG_ERROR("detectIpVersion: malformed IPv4 candidate");
    } else {
        LOG_ERROR("detectIpVersion: neither ':' nor '.' present");
    }
    return IPVerE::Unspecified;
}

IPVerE NetworkAddress::getIPVer() const
{
    switch (m_storage.sa.sa_family) {
    case AF_INET:
        return IPVerE::IPv4;
    case AF_INET6:
        return IPVerE::IPv6;
    default:
        return IPVerE::Unspecified;
    }
}

uint32_t NetworkAddress::size() const
{
    switch (getIPVer()) {
    case IPVerE::IPv4:
        return sizeof(sockaddr_in);
    case IPVerE::IPv6:
        return sizeof(sockaddr_in6);
    default:
        return 0;
    }
}

IPv4 NetworkAddress::getAsIPv4() const
{
    return IPv4(m_storage.in4.sin_addr.s_addr);
}

void NetworkAddress::getAsIPv4(IPv4& out) const
{
    out.set(m_storage.in4.sin_addr.s_addr);
}

IPv6 NetworkAddress::getAsIPv6() const
{
    return IPv6(m_storage.in6.sin6_addr.s6_addr);
}

void NetworkAddress::getAsIPv6(IPv6& out) const
{
    out.set(m_storage.in6.sin6_addr.s6_addr);
}

unsigned int NetworkAddress::getIPv4NetworkAddr() const
{
    return m_storage.in4.sin_addr.s_addr;
}

const unsigned char* NetworkAddress::getIPv6NetworkAddr() const
{
    return m_storage.in6.sin6_addr.s6_addr;
}

stl::String NetworkAddress::getIPStr() const
{
    switch (getIPVer()) {
    case IPVerE::IPv4:
        return stl::String(getAsIPv4().ipStr());
    case IPVerE::IPv6:
        return stl::String(getAsIPv6().ipStr());
    default:
        return stl::String();
    }
}

unsigned short NetworkAddress::getPort() const
{
    switch (getIPVer()) {
    case IPVerE::IPv4:
        return ntohs(m_storage.in4.sin_port);
    case IPVerE::IPv6:
        return ntohs(m_storage.in6.sin6_port);
    default:
        return 0;
    }
}

}  // namespace network

namespace stl::string {

template <>
stl::String toString<network::IPVerE>(const network::IPVerE& version)
{
    switch (version) {
    case network::IPVerE::IPv4:
        return stl::String("IPv4");
    case network::IPVerE::IPv6:
        return stl::String("IPv6");
    default:
        return stl::String("<unknown IP version>");
    }
}

template <>
stl::String toString<network::IPv4>(const network::IPv4& address)
{
    return stl::String(address.ipStr(), static_cast<unsigned long>(address.ipStrLen()));
}

template <>
stl::String toString<network::IPv6>(const network::IPv6& address)
{
    return stl::String(address.ipStr(), static_cast<unsigned long>(address.ipStrLen()));
}

template <>
stl::String toString<network::NetworkAddress>(const network::NetworkAddress& address)
{
    if (address.getIPVer() == network::IPVerE::Unspecified) {
        return stl::String("<unknown address version>");
    }
    stl::String text = address.getIPStr();
    text += ':';
    text += toString(static_cast<unsigned int>(address.getPort()));
    return text;
}

}  // namespace stl::string
