#include "zarn/ocpp/ocpp_overrides.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "log/logging.h"
#include "zarn/ocpp/ocpp_config.h"

namespace zarn {

namespace {

constexpr const char* kSections[] = {"ChargePoint", "Ocpp"};

std::string baseSection(const std::string& section)
{
    return section + ".base";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void makeParent(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace

std::string ocppOverrideFingerprint(const ocpp::helpers::IniFile& document, const std::string& section,
                                    const std::string& key)
{
    if (!document.has(section, key)) {
        return "absent";
    }
    const std::string value = document.get(section, key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(value.data(), value.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

size_t OcppOverrides::apply(ocpp::helpers::IniFile& built)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_base = built;
    ocpp::helpers::IniFile file = ocpp::helpers::IniFile::parse(readFile(m_path));
    size_t applied = 0;
    bool dropped = false;
    for (const char* section : kSections) {
        for (const auto& [key, value] : file.section(section)) {
            const std::string recorded = file.get(baseSection(section), key);
            if (std::string(section) == OCPP_PARAMS && !OcppConfig::valueFits(key, value)) {
                // Kept by an earlier version that stored any value: the key cannot hold it.
                LOG_WARN("OCPP 1.6: the central system's value of \"{}\" does not fit the key; it is dropped", key);
            } else if (recorded.empty() || recorded != ocppOverrideFingerprint(m_base, section, key)) {
                LOG_INFO(
                    "OCPP 1.6: the installer changed \"{}\" since the central system set it; its change is dropped",
                    key);
            } else {
                built.set(section, key, value);
                ++applied;
                continue;
            }
            file.remove(section, key);
            file.remove(baseSection(section), key);
            dropped = true;
        }
    }
    if (dropped) {
        saveLocked(file);
    }
    return applied;
}

bool OcppOverrides::record(const std::string& section, const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ocpp::helpers::IniFile file = ocpp::helpers::IniFile::parse(readFile(m_path));
    if (!file.set(section, key, value) ||
        !file.set(baseSection(section), key, ocppOverrideFingerprint(m_base, section, key))) {
        return false;
    }
    return saveLocked(file);
}

bool OcppOverrides::saveLocked(const ocpp::helpers::IniFile& file)
{
    makeParent(m_path);
    const std::string temporary = m_path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG_WARN("OCPP 1.6: cannot write {}: {}", temporary, std::strerror(errno));
        return false;
    }
    // The file may hold the authorization key: only the owner may read it, whatever the umask.
    ::fchmod(fd, 0600);
    const bool written = writeAll(fd, file.toText()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), m_path.c_str()) != 0) {
        LOG_WARN("OCPP 1.6: cannot write {}", m_path);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace zarn
