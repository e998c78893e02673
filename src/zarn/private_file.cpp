#include "zarn/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "log/logging.h"

namespace zarn {

namespace {

bool writeAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ensurePrivateDirectory(const std::string& path)
{
    // Every prefix ending before a '/', then the whole path.
    std::vector<std::string> levels;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        levels.push_back(path.substr(0, slash));
    }
    levels.push_back(path);
    for (const std::string& level : levels) {
        if (level.empty() || level == "." || level == "..") {
            continue;
        }
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            LOG_ERROR("Cannot create the folder {}: {}", level, std::strerror(errno));
            return false;
        }
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        LOG_ERROR("Cannot use the folder {}: not a folder", path);
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        LOG_ERROR("Cannot make the folder {} private: {}", path, std::strerror(errno));
        return false;
    }
    return true;
}

bool replaceFileWhole(const std::string& path, const std::string& content, mode_t mode)
{
    std::string temporary = path + ".XXXXXX";
    // mkstemp creates the name exclusively with mode 0600; a link planted there fails the create.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR("Cannot write {}: {}", path, std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        LOG_ERROR("Cannot write {}: {}", path, std::strerror(savedErrno != 0 ? savedErrno : errno));
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace zarn
