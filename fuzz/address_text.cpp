// Address texts from the configuration and from requests: the dotted IPv4 and the IPv6 text
// parsers, the version classification and the socket-address setter built on them.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "stl/network/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = zarn::fuzz::inputText(data, size);
    const char* cText = text.c_str();

    network::IPv4 v4;
    v4.parse(cText);
    network::IPv6 v6;
    v6.parse(cText);
    network::isValidIPv4(cText);
    network::isValidIPv6(cText);
    network::NetworkAddress::detectIpVersion(cText);
    network::NetworkAddress address;
    if (address.set(cText, 502)) {
        address.getIPStr();
    }
    return 0;
}
