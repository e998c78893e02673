#include "stl/filesystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <unistd.h>

#include "log/logging.h"

namespace stl::filesystem {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCwdBufferSize = 4096;  // bytes for the working directory's path

// Appends one entry; skips it (with a debug line) when its status or size cannot be read.
void appendEntry(const fs::path& entryPath, int depth, std::vector<FileInfo>& out)
{
    std::error_code ec;
    const fs::file_status st = fs::status(entryPath, ec);
    if (ec) {
        LOG_DEBUG("Skipping unstattable entry {}: {}", entryPath.string(), ec.message());
        return;
    }
    FileInfo info;
    info.path = entryPath;
    info.depth = depth;
    info.isDir = fs::is_directory(st);
    if (fs::is_regular_file(st)) {
        const uintmax_t size = fs::file_size(entryPath, ec);
        if (ec) {
            LOG_DEBUG("Skipping unstattable entry {}: {}", entryPath.string(), ec.message());
            return;
        }
        info.size = size;
    }
    out.push_back(std::move(info));
}

}  // namespace

bool listFiles(const fs::path& path, bool recursive, int maxDepth, std::vector<FileInfo>& out)
{
    try {
        const fs::file_status st = fs::status(path);
        if (!fs::exists(st)) {
            LOG_WARN("Directory does not exist: {}", path.string());
            return false;
        }
        if (fs::is_regular_file(st)) {
            FileInfo info;
            info.path = path;
            info.size = fs::file_size(path);
            out.push_back(std::move(info));
            return false;
        }
        const auto options = fs::directory_options::skip_permission_denied;
        if (!recursive) {
            for (const fs::directory_entry& entry : fs::directory_iterator(path, options)) {
                appendEntry(entry.path(), 0, out);
            }
            return true;
        }
        // The whole tree is walked; only entries up to maxDepth are listed.
        for (auto it = fs::recursive_directory_iterator(path, options); it != fs::recursive_directory_iterator();
             ++it) {
            if (it.depth() <= maxDepth) {
                appendEntry(it->path(), it.depth(), out);
            }
        }
        return true;
    } catch (const fs::filesystem_error& e) {
        LOG_ERROR("Filesystem error: {}", e.what());
    } catch (...) {
        LOG_ERROR("Unknown error");
    }
    return false;
}

bool realPath(const fs::path& in, fs::path& out)
{
    const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(in.c_str(), nullptr), &std::free);
    if (!resolved) {
        LOG_ERROR("Failed to resolve path: {} - {}", in.string(), errno);
        return false;
    }
    out = resolved.get();
    return true;
}

fs::path getCurrentDirectory()
{
    char buffer[kCwdBufferSize];
    if (::getcwd(buffer, sizeof(buffer)) == nullptr) {
        LOG_ERROR("Failed to get current working directory: {}", errno);
        return {};
    }
    return fs::path(buffer);
}

}  // namespace stl::filesystem
