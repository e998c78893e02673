#include "stl/network/interfaces.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/logging.h"
#include "stl/string_utils.h"

namespace network {

namespace {

// The system's interface listing, released on every path.
class InterfaceList {
public:
    InterfaceList() : m_ok(::getifaddrs(&m_head) == 0), m_error(m_ok ? 0 : errno) {}
    ~InterfaceList()
    {
        if (m_head != nullptr) {
            ::freeifaddrs(m_head);
        }
    }
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    bool ok() const { return m_ok; }
    int error() const { return m_error; }
    const ifaddrs* head() const { return m_head; }

private:
    ifaddrs* m_head = nullptr;
    bool m_ok;
    int m_error;
};

// Builds an address with port 0 from the text the system writes for it. Entries of other families
// give an address without version.
NetworkAddress addressOf(const sockaddr* sa)
{
    NetworkAddress address;
    if (sa == nullptr) {
        return address;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
        address.set(text, 0);
    } else if (sa->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
        address.set(text, 0);
    }
    return address;
}

bool isFamily(const sockaddr* sa, int family)
{
    return sa != nullptr && sa->sa_family == family;
}

}  // namespace

stl::ErrorE getInterfaceAddrs(stl::Optional<std::vector<InterfaceInfo>>& result)
{
    InterfaceList list;
    if (!list.ok()) {
        LOG_ERROR("Could not get interface addresses [{}]", list.error());
        return stl::ErrorE::UnknownError;
    }
    std::vector<InterfaceInfo> entries;
    for (const ifaddrs* entry = list.head(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        InterfaceInfo info;
        info.name = stl::String(entry->ifa_name != nullptr ? entry->ifa_name : "");
        info.flags = entry->ifa_flags;
        if (entry->ifa_addr->sa_family == AF_INET) {
            info.address = addressOf(entry->ifa_addr);
            if ((entry->ifa_flags & IFF_BROADCAST) != 0 && isFamily(entry->ifa_broadaddr, AF_INET)) {
                info.broadcast = addressOf(entry->ifa_broadaddr);
            } else {
                LOG_DEBUG("Null IPv4 broadcast address returned");
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            info.address = addressOf(entry->ifa_addr);
        }
        if (isFamily(entry->ifa_netmask, AF_INET)) {
            info.netmask = addressOf(entry->ifa_netmask);
        }
        entries.push_back(std::move(info));
    }
    result = std::move(entries);
    return stl::ErrorE::Ok;
}

stl::ErrorE getLocalIPAddresses(std::vector<NetworkAddress>& out, IPVerE filter)
{
    stl::Optional<std::vector<InterfaceInfo>> entries;
    const stl::ErrorE result = getInterfaceAddrs(entries);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    out.clear();
    for (const InterfaceInfo& info : entries.value()) {
        const bool up = (info.flags & IFF_UP) != 0;
        const bool loopback = (info.flags & IFF_LOOPBACK) != 0;
        // Link-layer entries carry a valid address without IP version: they are no IP address.
        const bool ip = info.address.getIPVer() != IPVerE::Unspecified;
        if (!up || loopback || !info.address.valid() || !ip) {
            continue;
        }
        if (filter == IPVerE::Unspecified || filter == info.address.getIPVer()) {
            out.push_back(info.address);
        }
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE getBroadcastAddr(const stl::String& name, stl::Optional<NetworkAddress>& result)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        LOG_ERROR("Could not create socket for ioctl [{}]", errno);
        return stl::ErrorE::UnknownError;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    stl::ErrorE status = stl::ErrorE::Ok;
    if (::ioctl(fd, SIOCGIFBRDADDR, &request) == 0) {
        const NetworkAddress broadcast = addressOf(&request.ifr_broadaddr);
        result = broadcast;
        LOG_INFO("Broadcast address: {}", stl::string::toString(broadcast));
    } else {
        LOG_ERROR("Could not get broadcast address [{}]", errno);
        status = stl::ErrorE::UnknownError;
    }
    ::close(fd);
    return status;
}

namespace utils {

stl::ErrorE getInterfaceNames(std::vector<stl::String>& names)
{
    names.clear();
    InterfaceList list;
    if (!list.ok()) {
        return stl::ErrorE::Ok;
    }
    for (const ifaddrs* entry = list.head(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_name != nullptr) {
            names.emplace_back(entry->ifa_name);
        }
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE getInterfaceInfo(const stl::String& name, InterfaceInfo& info)
{
    InterfaceList list;
    if (!list.ok()) {
        return stl::ErrorE::NotFound;
    }
    stl::ErrorE result = stl::ErrorE::NotFound;
    for (const ifaddrs* entry = list.head(); entry != nullptr; entry = entry->ifa_next) {
        const char* entryName = entry->ifa_name != nullptr ? entry->ifa_name : "";
        LOG_DEBUG("Checking interface: {}", entryName);
        if (entry->ifa_addr == nullptr) {
            LOG_DEBUG("No address found");
            continue;
        }
        if (name != entryName) {
            continue;
        }
        info.name = stl::String(entryName);
        if (entry->ifa_addr->sa_family == AF_INET) {
            const NetworkAddress address = addressOf(entry->ifa_addr);
            LOG_DEBUG("Found address: {}", address.getIPStr());
            info.address = address;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            LOG_DEBUG("Found address: {}", addressOf(entry->ifa_addr).getIPStr());
        }
        if (entry->ifa_netmask == nullptr) {
            info.netmask = NetworkAddress("0.0.0.0", 0);
        } else if (entry->ifa_netmask->sa_family == AF_INET) {
            info.netmask = addressOf(entry->ifa_netmask);
        }
        result = stl::ErrorE::Ok;
    }
    return result;
}

}  // namespace utils
}  // namespace network
