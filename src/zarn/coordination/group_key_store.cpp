#include "zarn/coordination/group_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "log/logging.h"

namespace zarn::coordination {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Creates each missing folder of the path with mode 0700.
bool makeFolders(const std::string& folder)
{
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            const std::string part = folder.substr(0, at);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

GroupKeyStore::GroupKeyStore(std::string folder) : m_folder(std::move(folder))
{
}

std::string GroupKeyStore::path() const
{
    return m_folder + "/" + kFileName;
}

bool GroupKeyStore::parseHex(const std::string& text, Seed& seed)
{
    if (text.size() != 2 * seed.size()) {
        return false;
    }
    for (size_t i = 0; i < seed.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        seed[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

GroupKeyStore::LoadResultE GroupKeyStore::load(Seed& seed) const
{
    const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno == ENOENT ? LoadResultE::Absent : LoadResultE::Invalid;
    }
    char buffer[80];
    size_t length = 0;
    while (length < sizeof(buffer)) {
        const ssize_t got = ::read(fd, buffer + length, sizeof(buffer) - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    if (length > 0 && buffer[length - 1] == '\n') {
        --length;
    }
    const bool ok = parseHex(std::string(buffer, length), seed);
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return ok ? LoadResultE::Loaded : LoadResultE::Invalid;
}

bool GroupKeyStore::store(const Seed& seed) const
{
    if (!makeFolders(m_folder)) {
        LOG_ERROR("[Coordination] Cannot create the key folder {}: {}", m_folder, std::strerror(errno));
        return false;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[2 * 32 + 1];
    for (size_t i = 0; i < seed.size(); ++i) {
        text[2 * i] = kDigits[seed[i] >> 4];
        text[2 * i + 1] = kDigits[seed[i] & 15];
    }
    text[64] = '\n';
    const std::string temporary = path() + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::write(fd, text, sizeof(text)) == static_cast<ssize_t>(sizeof(text)) && ::fchmod(fd, 0600) == 0 &&
             ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temporary.c_str(), path().c_str()) == 0;
    }
    OPENSSL_cleanse(text, sizeof(text));
    if (!ok) {
        LOG_ERROR("[Coordination] Cannot write the group key file {}: {}", path(), std::strerror(errno));
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool GroupKeyStore::remove() const
{
    return ::unlink(path().c_str()) == 0 || errno == ENOENT;
}

}  // namespace zarn::coordination
