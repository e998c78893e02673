#include "zarn/cloud_stream_client_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <utility>

#include "log/logging.h"
#include "stl/network/address.h"
#include "stl/network/resolver.h"
#include "zarn/json_number.h"

namespace zarn {

std::string CloudStreamClientConfig::tlsHostName() const
{
    return cloud::isIpLiteral(address) ? std::string() : address;
}

std::string CloudStreamClientConfig::certificateFile(const std::string& serial) const
{
    if (!cert_path.empty() && !key_path.empty()) {
        return cert_path;
    }
    return cert_dir + "/" + serial + ".cert.pem";
}

std::string CloudStreamClientConfig::keyFile(const std::string& serial) const
{
    if (!cert_path.empty() && !key_path.empty()) {
        return key_path;
    }
    return private_key_dir + "/" + serial + ".key.pem";
}

namespace cloud {

namespace {

// A present number that fits T; a missing key, another type or a value out of range leaves
// `out` alone (the last with a warning).
template <typename T>
void readNumber(const nlohmann::json& section, const char* key, T& out)
{
    const auto it = section.find(key);
    if (it == section.end() || !it->is_number()) {
        return;
    }
    T value{};
    if (!number::truncate(it->get<double>(), value)) {
        LOG_WARN("Cloud stream config: \"{}\" is out of range, keeping {}", key, out);
        return;
    }
    out = value;
}

void readText(const nlohmann::json& section, const char* key, std::string& out)
{
    const auto it = section.find(key);
    if (it != section.end() && it->is_string()) {
        out = it->get<std::string>();
    }
}

void readFlag(const nlohmann::json& section, const char* key, bool& out)
{
    const auto it = section.find(key);
    if (it != section.end() && it->is_boolean()) {
        out = it->get<bool>();
    }
}

}  // namespace

bool isIpLiteral(const std::string& text)
{
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

stl::ErrorE systemResolve(const std::string& host, std::string& ip)
{
    stl::Optional<network::NetworkAddress> first;
    const stl::ErrorE result = network::resolve(host.c_str(), first, network::IPVerE::IPv4);
    if (result != stl::ErrorE::Ok || !first.hasValue()) {
        return stl::ErrorE::HostNotFound;
    }
    ip = first.value().getIPStr().c_str();
    return stl::ErrorE::Ok;
}

CloudStreamConfigLoader::CloudStreamConfigLoader(std::string cacheFile, ResolveFn resolve)
    : m_cacheFile(std::move(cacheFile)), m_resolve(std::move(resolve))
{
}

stl::ErrorE CloudStreamConfigLoader::load(const nlohmann::json& section, CloudStreamClientConfig& config) const
{
    try {
        if (!section.is_object()) {
            LOG_ERROR("Cloud stream config is not valid.");
            return stl::ErrorE::InvalidConfig;
        }
        const auto address = section.find("address");
        if (address != section.end() && address->is_string()) {
            config.address = address->get<std::string>();
        } else {
            readText(section, "ip", config.address);
        }
        readNumber(section, "port", config.port);
        readText(section, "log_dir", config.log_dir);
        if (config.address.empty() || config.port == 0 || config.log_dir.empty()) {
            LOG_ERROR("Cloud stream config is not valid.");
            return stl::ErrorE::InvalidConfig;
        }
        readNumber(section, "max_request_size", config.max_request_size);
        readNumber(section, "max_response_size", config.max_response_size);
        readNumber(section, "max_file_size", config.max_file_size);
        readNumber(section, "reconnect_timeout_sec", config.reconnect_timeout_sec);
        config.max_request_size = std::max<uint32_t>(config.max_request_size, 512);
        config.max_response_size = std::max<uint32_t>(config.max_response_size, 512);
        config.reconnect_timeout_sec = std::max<uint32_t>(config.reconnect_timeout_sec, 1);
        readText(section, "cert_chain_path", config.cert_chain_path);
        readText(section, "cert_dir", config.cert_dir);
        readText(section, "private_key_dir", config.private_key_dir);
        readText(section, "cert_path", config.cert_path);
        readText(section, "key_path", config.key_path);
        readFlag(section, "verify_cert", config.verify_cert);
        readFlag(section, "skip_hostname_check", config.skip_hostname_check);
        // Resolved last, so that the certificate settings are current also when the name does
        // not resolve (the connection status reports on them).
        if (resolve(config) != stl::ErrorE::Ok) {
            LOG_ERROR("Failed to resolve server address: {}", config.address);
            return stl::ErrorE::HostNotFound;
        }
    } catch (const std::exception& e) {
        LOG_CRITICAL("Cloud stream config is not valid. Exception occured: {}", e.what());
        return stl::ErrorE::InvalidConfig;
    }
    LOG_DEBUG("Cloud stream config loaded successfully.");
    return stl::ErrorE::Ok;
}

stl::ErrorE CloudStreamConfigLoader::resolve(CloudStreamClientConfig& config) const
{
    if (isIpLiteral(config.address)) {
        config.ip = config.address;
        LOG_DEBUG("Server address is IP: {}", config.ip);
        saveCache(config.ip);
        return stl::ErrorE::Ok;
    }
    LOG_DEBUG("Resolving domain: {}", config.address);
    std::string ip;
    if (m_resolve && m_resolve(config.address, ip) == stl::ErrorE::Ok && !ip.empty()) {
        config.ip = ip;
        LOG_DEBUG("Domain \"{}\" resolved to IP: {}", config.address, config.ip);
        saveCache(config.ip);
        return stl::ErrorE::Ok;
    }
    LOG_WARN("DNS resolution failed for \"{}\", trying cached IP", config.address);
    const std::optional<std::string> cached = loadCache();
    if (!cached) {
        LOG_ERROR("No cached server IP available, cannot connect");
        return stl::ErrorE::HostNotFound;
    }
    config.ip = *cached;
    LOG_WARN("Using cached server IP: {}", config.ip);
    return stl::ErrorE::Ok;
}

std::optional<std::string> CloudStreamConfigLoader::loadCache() const
{
    if (::access(m_cacheFile.c_str(), F_OK) != 0) {
        LOG_DEBUG("Server IP cache file does not exist");
        return std::nullopt;
    }
    const int fd = ::open(m_cacheFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG_WARN("Failed to open server IP cache file");
        return std::nullopt;
    }
    char buffer[64] = {};
    const ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (n <= 0) {
        LOG_WARN("Server IP cache file is empty");
        return std::nullopt;
    }
    const std::string text(buffer, static_cast<size_t>(n));
    if (!isIpLiteral(text)) {
        LOG_WARN("Cached server IP is invalid: {}", text);
        return std::nullopt;
    }
    LOG_DEBUG("Loaded server IP from cache: {}", text);
    return text;
}

void CloudStreamConfigLoader::saveCache(const std::string& ip) const
{
    // Every connection attempt lands here: a cache that already holds the address is left alone,
    // so the attempt costs no truncate-and-rewrite of the file (and no wear of the flash).
    const int current = ::open(m_cacheFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (current >= 0) {
        char buffer[64];
        const ssize_t n = ::read(current, buffer, sizeof(buffer));
        ::close(current);
        if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == ip) {
            return;
        }
    }
    const int fd = ::open(m_cacheFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0) {
        LOG_WARN("Failed to save server IP to cache file");
        return;
    }
    size_t done = 0;
    while (done < ip.size()) {
        const ssize_t n = ::write(fd, ip.data() + done, ip.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != ip.size()) {
        LOG_WARN("Failed to save server IP to cache file");
        return;
    }
    LOG_DEBUG("Saved server IP to cache file: {}", ip);
}

}  // namespace cloud
}  // namespace zarn
