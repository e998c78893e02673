// The cloud link client's settings, read from the "cloud_stream" section of the configuration
// file, and the resolution of the server address into the IP address the client connects to.
// The last resolved address is kept in a small file ("SERVER_IP") for times when name resolution
// fails. A load overwrites only what the section supplies with the right JSON type, so a key
// removed from the file keeps its earlier value.
//
// Lock: none; the client serialises loads with its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"

namespace zarn {

struct CloudStreamClientConfig {
    std::string address;  // host name or IP address of the server; empty: not configured
    std::string ip;       // resolved from address; the client connects to it
    uint16_t port = 20020;
    std::string log_dir = "/var/log/zarn";
    uint32_t max_request_size = 1048576;
    uint32_t max_response_size = 1048576;
    uint32_t max_file_size = 1073741824;
    uint32_t reconnect_timeout_sec = 10;
    std::string cert_chain_path = "/data/cert/ca/server-ca-chain.cert.pem";
    std::string cert_dir = "../cert/client";
    std::string private_key_dir = "../cert/client";
    std::string cert_path;  // direct paths; used when both are set
    std::string key_path;
    bool verify_cert = true;
    bool skip_hostname_check = false;

    // The name the server certificate must carry: `address` when it is a host name, empty when
    // it is an IP literal (then the certificate needs that IP among its names).
    std::string tlsHostName() const;
    // The client certificate and key the next connection uses for the station `serial`: the
    // direct paths when both are set, else the ones built from the two folders.
    std::string certificateFile(const std::string& serial) const;
    std::string keyFile(const std::string& serial) const;
};

namespace cloud {

// True for an IPv4 dotted or an IPv6 text address (as inet_pton takes them), false for anything
// else, names with three dots or a colon included.
bool isIpLiteral(const std::string& text);

// Resolves a host name to the text of its first IPv4 address: Ok or HostNotFound.
using ResolveFn = std::function<stl::ErrorE(const std::string& host, std::string& ip)>;
stl::ErrorE systemResolve(const std::string& host, std::string& ip);

class CloudStreamConfigLoader {
public:
    explicit CloudStreamConfigLoader(std::string cacheFile = "SERVER_IP", ResolveFn resolve = systemResolve);

    // Reads `section` into `config`: Ok; InvalidConfig (empty address, port 0, empty log
    // folder, or a section that is no object); HostNotFound (a name that does not resolve and no
    // valid cached address; the other keys are read all the same, config.ip stays as it was).
    stl::ErrorE load(const nlohmann::json& section, CloudStreamClientConfig& config) const;
    // Sets config.ip from config.address: an IP literal as it is, a name through the resolver,
    // else the cached address. Every success leaves the address in the cache (written only when
    // it differs from what the file holds).
    stl::ErrorE resolve(CloudStreamClientConfig& config) const;

    std::optional<std::string> loadCache() const;
    void saveCache(const std::string& ip) const;

private:
    std::string m_cacheFile;
    ResolveFn m_resolve;
};

}  // namespace cloud
}  // namespace zarn
