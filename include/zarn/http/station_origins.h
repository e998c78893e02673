// Whether a request that reached the station over loopback was sent by the station's own tools or
// by a web page of another site. A browser on the station (its local display, or any page that
// resolves a name of its own to 127.0.0.1) sends requests from the loopback address too, but it
// marks them: an "Origin" naming the page's site, a "Sec-Fetch-Site" telling how that site
// relates to the target, and a "Host" with the name the page used. A request is the station's
// own when none of these points elsewhere:
//
// - with an "Origin", the Origin alone says whose page sent it: one of the station's own
//   (http://127.0.0.1:<port>, http://localhost:<port> or http://[::1]:<port> with the REST API's
//   port) or one the installer listed ("services"/"http"/"allowed_origins") is no foreign page,
//   whatever "Sec-Fetch-Site" says. A page of a listed origin is another site than the station,
//   so its browser says "same-site" or "cross-site" there, and a page cannot forge its Origin;
// - without one (a navigation, an image, a no-cors GET), "Sec-Fetch-Site" decides: none, or
//   "same-origin" or "none" (typed in by the user);
// - no "Host", or a loopback name or address, an address of the station's interfaces or the
//   station's host name (with any port).
//
// An "Origin" header without a value names no page: it counts as no Origin, in the REST API and
// in the local WebSocket server alike (BrowserHeaders::read). The same origins are the ones a
// browser may read replies for (CORS).
//
// Lock: none; the settings are fixed before the servers start and only read afterwards. The
// station's addresses and host name are read from the system at each test (they change with
// the network), through a replaceable source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::http {

// The browser-set headers of one request; a missing header is an empty optional text.
struct BrowserHeaders {
    bool hasOrigin = false;
    std::string origin;
    bool hasFetchSite = false;
    std::string fetchSite;
    bool hasHost = false;
    std::string host;

    // The headers of a request as a server finds them in its header map (name to value, found
    // by name with the map's own find): every server reads them here, so that they all take one
    // header the same way. A header with a blank value counts as absent.
    template <typename Map>
    static BrowserHeaders read(const Map& fields)
    {
        const auto find = [&fields](const char* name) -> const std::string* {
            const auto found = fields.find(name);
            return found != fields.end() ? &found->second : nullptr;
        };
        BrowserHeaders headers;
        take(find("Origin"), headers.hasOrigin, headers.origin);
        take(find("Sec-Fetch-Site"), headers.hasFetchSite, headers.fetchSite);
        take(find("Host"), headers.hasHost, headers.host);
        return headers;
    }

private:
    // `found` (a header's value, null when missing) kept unless it is blank.
    static void take(const std::string* found, bool& present, std::string& value);
};

class StationOrigins {
public:
    // Names the station answers to besides the loopback ones: the addresses of its interfaces
    // (as text) and its host name.
    using StationNames = std::function<std::vector<std::string>()>;

    // The real station names (the system's interface list and host name).
    StationOrigins();
    explicit StationOrigins(StationNames names);

    // The REST API's port, which the station's own origins carry.
    void setApiPort(uint16_t port);
    uint16_t apiPort() const { return m_apiPort; }
    // Origins the installer allows besides the station's own, such as "http://192.168.1.20:8080".
    void setListedOrigins(const std::vector<std::string>& origins);
    // Reads "allowed_origins" of the "services"/"http" object (an array of texts; other entries
    // and other types are ignored with a warning).
    void loadListedOrigins(const nlohmann::json& http);

    // An origin of the station (compared without case of scheme and host, a trailing "/" ignored).
    bool isOwnOrigin(const std::string& origin) const;
    // A Host value (name or address, optional port) that names the station.
    bool isStationHost(const std::string& host) const;
    // Nothing in the headers says that a page of another site sent the request.
    bool isStationRequest(const BrowserHeaders& headers) const;
    // The headers say a browser sent it for a page of another site: an "Origin" that is not the
    // station's own nor a listed one, or, without an Origin, a "Sec-Fetch-Site" other than
    // "same-origin" or "none" (the Host is not looked at).
    bool isForeignPage(const BrowserHeaders& headers) const;

private:
    // The station's own origins for m_apiPort, normalised; built when the port is set, as every
    // request compares its Origin with them.
    void buildOwnOrigins();

    StationNames m_names;
    uint16_t m_apiPort = 25430;
    std::vector<std::string> m_own;     // normalised
    std::vector<std::string> m_listed;  // normalised
};

}  // namespace zarn::http
