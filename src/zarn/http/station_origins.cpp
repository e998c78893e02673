#include "zarn/http/station_origins.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "log/logging.h"
#include "stl/network/interfaces.h"

namespace zarn::http {

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Lower case, no surrounding blanks, no trailing "/": the form origins are compared in.
std::string normalOrigin(const std::string& origin)
{
    std::string text = lowered(trimmed(origin));
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The name or address of a Host value without its port; empty when the value is malformed.
std::string hostName(const std::string& host)
{
    std::string text = lowered(trimmed(host));
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            return std::string();
        }
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && allDigits(rest.substr(1)))) {
            return std::string();
        }
        return text.substr(1, close - 1);
    }
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        if (!allDigits(text.substr(colon + 1))) {
            return std::string();
        }
        text.erase(colon);
    }
    // "localhost." names the same host as "localhost".
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// An address literal in its 16-byte IPv6 form (IPv4 as IPv4-mapped); false for a name.
bool addressBytes(const std::string& text, in6_addr& out)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memset(&out, 0, sizeof(out));
        out.s6_addr[10] = 0xff;
        out.s6_addr[11] = 0xff;
        std::memcpy(&out.s6_addr[12], &v4, sizeof(v4));
        return true;
    }
    return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool isLoopbackAddress(const in6_addr& address)
{
    if (IN6_IS_ADDR_LOOPBACK(&address)) {
        return true;
    }
    return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
}

std::vector<std::string> systemStationNames()
{
    std::vector<std::string> names;
    std::vector<network::NetworkAddress> addresses;
    if (network::getLocalIPAddresses(addresses, network::IPVerE::Unspecified) == stl::ErrorE::Ok) {
        for (const network::NetworkAddress& address : addresses) {
            names.emplace_back(address.getIPStr().c_str());
        }
    }
    char host[HOST_NAME_MAX + 1] = {0};
    if (::gethostname(host, sizeof(host) - 1) == 0 && host[0] != '\0') {
        names.emplace_back(host);
    }
    return names;
}

}  // namespace

StationOrigins::StationOrigins() : StationOrigins(systemStationNames)
{
}

StationOrigins::StationOrigins(StationNames names) : m_names(std::move(names))
{
    buildOwnOrigins();
}

void StationOrigins::setApiPort(uint16_t port)
{
    m_apiPort = port;
    buildOwnOrigins();
}

void StationOrigins::buildOwnOrigins()
{
    m_own.clear();
    const std::string port = std::to_string(m_apiPort);
    for (const char* host : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string own = std::string("http://") + host;
        m_own.push_back(own + ":" + port);
        if (m_apiPort == 80) {
            // The default port may be left out.
            m_own.push_back(own);
        }
    }
}

void StationOrigins::setListedOrigins(const std::vector<std::string>& origins)
{
    m_listed.clear();
    for (const std::string& origin : origins) {
        const std::string normal = normalOrigin(origin);
        if (!normal.empty()) {
            m_listed.push_back(normal);
        }
    }
}

void StationOrigins::loadListedOrigins(const nlohmann::json& http)
{
    if (!http.is_object()) {
        return;
    }
    const auto listed = http.find("allowed_origins");
    if (listed == http.end()) {
        return;
    }
    if (!listed->is_array()) {
        LOG_WARN("HTTP service setting \"allowed_origins\" is not a list of origins, ignored");
        return;
    }
    std::vector<std::string> origins;
    for (const nlohmann::json& entry : *listed) {
        if (entry.is_string()) {
            origins.push_back(entry.get<std::string>());
        } else {
            LOG_WARN("HTTP service setting \"allowed_origins\": an entry that is not a text is ignored");
        }
    }
    setListedOrigins(origins);
}

bool StationOrigins::isOwnOrigin(const std::string& origin) const
{
    const std::string normal = normalOrigin(origin);
    if (normal.empty()) {
        return false;
    }
    return std::find(m_own.begin(), m_own.end(), normal) != m_own.end() ||
           std::find(m_listed.begin(), m_listed.end(), normal) != m_listed.end();
}

bool StationOrigins::isStationHost(const std::string& host) const
{
    const std::string name = hostName(host);
    if (name.empty()) {
        return false;
    }
    if (name == "localhost") {
        return true;
    }
    in6_addr address{};
    const bool literal = addressBytes(name, address);
    if (literal && isLoopbackAddress(address)) {
        return true;
    }
    for (const std::string& station : m_names ? m_names() : std::vector<std::string>()) {
        in6_addr stationAddress{};
        if (addressBytes(station, stationAddress)) {
            if (literal && std::memcmp(&address, &stationAddress, sizeof(address)) == 0) {
                return true;
            }
        } else if (!literal && lowered(station) == name) {
            return true;
        }
    }
    return false;
}

void BrowserHeaders::take(const std::string* found, bool& present, std::string& value)
{
    present = found != nullptr && found->find_first_not_of(" \t") != std::string::npos;
    value = present ? *found : std::string();
}

bool StationOrigins::isForeignPage(const BrowserHeaders& headers) const
{
    // A page cannot forge its Origin: where there is one, it alone tells whose page this is.
    if (headers.hasOrigin) {
        return !isOwnOrigin(headers.origin);
    }
    if (headers.hasFetchSite) {
        const std::string site = lowered(trimmed(headers.fetchSite));
        if (site != "same-origin" && site != "none") {
            return true;
        }
    }
    return false;
}

bool StationOrigins::isStationRequest(const BrowserHeaders& headers) const
{
    if (isForeignPage(headers)) {
        return false;
    }
    return !headers.hasHost || isStationHost(headers.host);
}

}  // namespace zarn::http
