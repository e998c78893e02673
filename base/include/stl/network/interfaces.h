// The host's network interfaces and their addresses.
//
// Locking: none. Every call works on its arguments and its own locals and may run on several
// threads at once; the system's interface listing is safe for concurrent use.
#pragma once

#include <cstdint>
#include <vector>

#include "stl/error.h"
#include "stl/network/address.h"
#include "stl/optional.h"
#include "stl/string.h"

namespace network {

// One address entry of an interface.
struct InterfaceInfo {
    stl::String name;
    NetworkAddress address;    // port 0; without version for link-layer entries
    NetworkAddress netmask;    // port 0; IPv4 entries only
    NetworkAddress broadcast;  // port 0; IPv4 entries only
    uint32_t flags = 0;        // the system's interface flags (IFF_UP 1, IFF_LOOPBACK 8, ...)
};

// Every address entry of every interface, in the system's order. On success an empty optional
// receives the list and a held list is replaced; on failure (9) the optional is untouched.
stl::ErrorE getInterfaceAddrs(stl::Optional<std::vector<InterfaceInfo>>& result);

// The IP addresses of the interfaces that are up and not loopback, of the requested version
// (Unspecified: both; link-layer entries are never included). `out` is cleared first.
stl::ErrorE getLocalIPAddresses(std::vector<NetworkAddress>& out, IPVerE filter);

// The IPv4 broadcast address of an interface (port 0); 9 when the system cannot tell.
stl::ErrorE getBroadcastAddr(const stl::String& name, stl::Optional<NetworkAddress>& result);

namespace utils {

// What the cloud link reads of one interface. Only name, address and netmask are filled.
struct InterfaceInfo {
    NetworkAddress address;
    NetworkAddress netmask;
    NetworkAddress reserved;  // filled and read by nothing
    NetworkAddress gateway;
    stl::String name;
    stl::String mac;
};

// The name of every address entry (an interface is listed once per entry). Always Ok.
stl::ErrorE getInterfaceNames(std::vector<stl::String>& names);

// The IPv4 address and netmask of the named interface (case-sensitive); 35 (NotFound) when no
// entry has that name.
stl::ErrorE getInterfaceInfo(const stl::String& name, InterfaceInfo& info);

}  // namespace utils
}  // namespace network
