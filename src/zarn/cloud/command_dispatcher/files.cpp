// "file_download", "file_upload" and "file_list", confined to the allowed trees. A download sends
// regular files only, opened without following a link; an upload writes a temporary file in the
// resolved directory and renames it over the target, so that a failed write leaves the old file
// whole; a listing shows links without descending them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "handlers.h"
#include "log/logging.h"
#include "stl/filesystem.h"
#include "stl/stream.h"

namespace zarn::cloud::detail {

namespace {

constexpr uint64_t kDefaultMaxDownloadBytes = 4294967295ULL;

// A regular file opened for reading by descriptor; the transport reads it in chunks.
class FileReadStream final : public stl::stream::IStreamBase {
public:
    FileReadStream(int fd, unsigned long size) : m_fd(fd), m_size(size) {}
    ~FileReadStream() override { close(); }
    FileReadStream(const FileReadStream&) = delete;
    FileReadStream& operator=(const FileReadStream&) = delete;

    unsigned long read(unsigned char* buffer, unsigned long size) override
    {
        if (m_fd < 0) {
            return 0;
        }
        unsigned long done = 0;
        while (done < size) {
            const ssize_t n = ::read(m_fd, buffer + done, size - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<unsigned long>(n);
        }
        m_position += done;
        return done;
    }
    void flush() override {}
    bool seek(unsigned long offset, stl::stream::StreamBase::SeekModeE mode) override
    {
        int whence = SEEK_SET;
        if (mode == stl::stream::StreamBase::Current) {
            whence = SEEK_CUR;
        } else if (mode == stl::stream::StreamBase::End) {
            whence = SEEK_END;
        }
        const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), whence);
        if (at < 0) {
            return false;
        }
        m_position = static_cast<unsigned long>(at);
        return true;
    }
    unsigned long position() const override { return m_position; }
    unsigned long size() const override { return m_size; }
    bool isOpen() const override { return m_fd >= 0; }
    void close() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
    unsigned long m_size;
    unsigned long m_position = 0;
};

// The request's path resolved and allowed; empty after the reply.
std::filesystem::path resolveAllowed(CloudStreamComAdapter& adapter, const std::string& given)
{
    std::filesystem::path resolved;
    if (!stl::filesystem::realPath(given, resolved)) {
        LOG_ERROR("Invalid path: {}", given);
        adapter._sendErrorResponse("Invalid path", stl::ErrorE::FilesystemError);
        return {};
    }
    if (!pathAllowed(resolved)) {
        LOG_ERROR("Path not allowed: {}", resolved.string());
        adapter._sendErrorResponse("Path not allowed", stl::ErrorE::FilesystemError);
        return {};
    }
    return resolved;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, const std::vector<uint8_t>& bytes, size_t& written)
{
    written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void fileDownload(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("file_download", request);
    const json* args = requireArgs(adapter, request, "file_download", "File download command does not contain args");
    if (args == nullptr) {
        return;
    }
    const json* path = member(*args, "path");
    if (path == nullptr) {
        replyMissing(adapter, "file_download/args.path", "File download command does not contain path");
        return;
    }
    const std::string given = path->get<std::string>();  // a path that is no text throws
    uint64_t maxSize = kDefaultMaxDownloadBytes;
    if (const json* limit = member(*args, "max_size")) {
        const stl::Optional<uint64_t> value = readUnsigned64(*limit);
        if (value.hasValue()) {
            maxSize = *value;
        }
    }
    const std::filesystem::path resolved = resolveAllowed(adapter, given);
    if (resolved.empty()) {
        return;
    }
    // Regular files only; a link swapped in after the resolution is not followed, and a FIFO
    // is never waited on.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        adapter._sendErrorResponse("Failed to open file", stl::ErrorE::FilesystemError);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FileReadStream file(fd, static_cast<unsigned long>(info.st_size));
    adapter.replied = true;
    const stl::ErrorE sent =
        adapter.transport.sendFileResponse(adapter.streamId, &file, maxSize, static_cast<uint32_t>(stl::ErrorE::Ok));
    if (sent == stl::ErrorE::ConnectionError) {
        LOG_ERROR("Connection error during sending file data: {}", stlErrorToString(sent));
    } else if (sent != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to send file data: {}", stlErrorToString(sent));
    } else {
        LOG_INFO("File downloaded successfully: {} ({} bytes)", resolved.string(), static_cast<uint64_t>(info.st_size));
    }
}

void fileUpload(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("file_upload", request);
    const json* args = requireArgs(adapter, request, "file_upload", "File upload command does not contain args");
    if (args == nullptr) {
        return;
    }
    const json* path = member(*args, "path");
    if (path == nullptr) {
        path = member(*args, "filename");
    }
    if (path == nullptr) {
        replyMissing(adapter, "file_upload/args.path", "File upload command does not contain path");
        return;
    }
    const std::string given = path->get<std::string>();  // a path that is no text throws
    uint64_t expected = 0;
    if (const json* size = member(*args, "size")) {
        expected = readUnsigned64(*size).hasValue() ? *readUnsigned64(*size) : 0;
    }
    if (!adapter.hasBinary) {
        LOG_ERROR("File upload command has no binary data");
        adapter._sendErrorResponse("No file data received", stl::ErrorE::MissingArgument);
        return;
    }
    LOG_DEBUG("Received {} bytes of file data (expected {})", adapter.binary.size(), expected);
    const std::filesystem::path target(given);
    const std::filesystem::path parent = target.parent_path();
    std::filesystem::path directory;
    if (!stl::filesystem::realPath(parent.empty() ? std::filesystem::path(".") : parent, directory)) {
        LOG_ERROR("Parent directory does not exist: {}", parent.string());
        adapter._sendErrorResponse("Parent directory does not exist", stl::ErrorE::FilesystemError);
        return;
    }
    if (!pathAllowed(directory)) {
        LOG_ERROR("Path not allowed: {}", directory.string());
        adapter._sendErrorResponse("Path not allowed", stl::ErrorE::FilesystemError);
        return;
    }
    const std::string name = target.filename().string();
    Descriptor dir;
    dir.fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat existing {};
    const bool exists = dir.fd >= 0 && ::fstatat(dir.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (name.empty() || name == "." || name == ".." || (exists && S_ISLNK(existing.st_mode))) {
        LOG_ERROR("Path not allowed: {}", (directory / name).string());
        adapter._sendErrorResponse("Path not allowed", stl::ErrorE::FilesystemError);
        return;
    }
    if (dir.fd < 0 || (exists && !S_ISREG(existing.st_mode))) {
        LOG_ERROR("Failed to open file for writing: {}", (directory / name).string());
        adapter._sendErrorResponse("Failed to create file", stl::ErrorE::FilesystemError);
        return;
    }
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temporary = "." + name + ".upload-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        file.fd = ::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0 && errno != EEXIST) {
            break;
        }
    }
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0664;
    if (file.fd < 0 || ::fchmod(file.fd, mode) != 0) {
        if (file.fd >= 0) {
            ::unlinkat(dir.fd, temporary.c_str(), 0);
        }
        LOG_ERROR("Failed to open file for writing: {}", (directory / name).string());
        adapter._sendErrorResponse("Failed to create file", stl::ErrorE::FilesystemError);
        return;
    }
    size_t written = 0;
    const bool complete = writeAll(file.fd, adapter.binary, written) && ::fsync(file.fd) == 0;
    if (!complete || ::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
        ::unlinkat(dir.fd, temporary.c_str(), 0);
        LOG_ERROR("Failed to write all data: wrote {} of {} bytes", written, adapter.binary.size());
        adapter._sendErrorResponse("Failed to write complete file", stl::ErrorE::WriteError);
        return;
    }
    const std::string written_path = (directory / name).string();
    LOG_INFO("File uploaded successfully: {} ({} bytes)", written_path, written);
    adapter._sendResponse({{"data", {{"path", written_path}, {"size", written}}}}, stl::ErrorE::Ok);
}

void fileList(CloudStreamComAdapter& adapter, const json& request, const CommandContext& /*context*/)
{
    logProcessing("file_list", request);
    const json* args = requireArgs(adapter, request, "file_list", "File list command does not contain args");
    if (args == nullptr) {
        return;
    }
    const json* path = member(*args, "path");
    if (path == nullptr) {
        replyMissing(adapter, "file_list/args.path", "File list command does not contain path");
        return;
    }
    const json* depth = member(*args, "max_depth");
    if (depth == nullptr) {
        replyMissing(adapter, "file_list/args.max_depth", "File list command does not contain max_depth");
        return;
    }
    const std::string given = path->get<std::string>();  // a path that is no text throws
    if (!depth->is_number()) {
        replyInvalidType(adapter);
        return;
    }
    const std::filesystem::path resolved = resolveAllowed(adapter, given);
    if (resolved.empty()) {
        return;
    }
    std::vector<stl::filesystem::FileInfo> entries;
    const double wanted = depth->get<double>();
    const int maxDepth = wanted < 0.0 ? -1 : (wanted > 4096.0 ? 4096 : static_cast<int>(wanted));
    if (!stl::filesystem::listFiles(resolved, true, maxDepth, entries)) {
        adapter._sendErrorResponse("Could not list files", stl::ErrorE::FilesystemError);
        return;
    }
    json list = json::array();
    for (const stl::filesystem::FileInfo& entry : entries) {
        list.push_back(
            {{"path", entry.path.string()}, {"size", entry.size}, {"depth", entry.depth}, {"is_dir", entry.isDir}});
    }
    json body = {{"cmd", "file_list"}, {"data", {{"file_list", std::move(list)}}}};
    LOG_DEBUG("Sending file list: {}", body.dump(-1, ' ', false, json::error_handler_t::replace));
    adapter._sendResponse(body, stl::ErrorE::Ok);
}

}  // namespace zarn::cloud::detail
