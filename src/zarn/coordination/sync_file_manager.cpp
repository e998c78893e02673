#include "zarn/coordination/sync_file_manager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "log/logging.h"
#include "zarn/coordination/pq_authenticator.h"

namespace zarn::coordination {

namespace fs = std::filesystem;

struct SyncFileManager::Digest {
    EVP_MD_CTX* context = nullptr;
    ~Digest() { EVP_MD_CTX_free(context); }
};

namespace {

std::string text(const stl::String& value)
{
    return std::string(value.c_str(), value.length());
}

stl::String hex(const unsigned char* data, unsigned int length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return stl::String(out.c_str());
}

bool statvfsFreeSpace(const std::string& folder, uint64_t& freeBytes)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return false;
    }
    freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

// Opens without following a symbolic link in the last component.
int openNoFollow(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

uint64_t modifiedMs(const struct stat& info)
{
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000U + static_cast<uint64_t>(info.st_mtim.tv_nsec) / 1000000U;
}

}  // namespace

SyncFileManager::SyncFileManager() = default;

SyncFileManager::~SyncFileManager()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _closeReadLocked();
    _abortWriteLocked();
}

void SyncFileManager::setMediaDirectory(const stl::String& path)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_mediaDir = text(path);
}

stl::String SyncFileManager::mediaDirectory() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return stl::String(m_mediaDir.c_str());
}

void SyncFileManager::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_freeSpace = std::move(probe);
}

std::vector<SyncFileInfo> SyncFileManager::getFilesForSync()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<SyncFileInfo> files;
    if (m_mediaDir.empty()) {
        LOG_WARN("SyncFileManager: Media directory not set");
        return files;
    }
    std::error_code error;
    fs::directory_iterator it(m_mediaDir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        struct stat info {};
        // lstat: a symbolic link is not a regular file here, whatever it points at.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !isPlainName(stl::String(it->path().filename().string().c_str()))) {
            continue;  // hidden files and partial arrivals are not offered either
        }
        SyncFileInfo file;
        file.path = stl::String(path.c_str());
        file.filename = stl::String(it->path().filename().string().c_str());
        file.size = static_cast<uint64_t>(info.st_size);
        file.mime_type = getMimeTypeFromFilename(file.filename);
        file.modified = modifiedMs(info);
        file.checksum = calculateChecksum(file.path);
        files.push_back(std::move(file));
    }
    if (error) {
        LOG_ERROR("SyncFileManager: Error scanning media directory: {}", error.message());
    }
    return files;
}

stl::String SyncFileManager::calculateChecksum(const stl::String& path)
{
    const int fd = openNoFollow(text(path), O_RDONLY);
    if (fd < 0) {
        return stl::String();
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(kChunkBytes);
    while (ok) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    ::close(fd);
    return ok ? hex(digest, length) : stl::String();
}

bool SyncFileManager::openFileForReading(const stl::String& path)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _closeReadLocked();
    const int fd = openNoFollow(text(path), O_RDONLY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        LOG_ERROR("SyncFileManager: Failed to open file for reading: {}", path);
        return false;
    }
    m_readFd = fd;
    m_readSize = static_cast<uint64_t>(info.st_size);
    m_bytesRead = 0;
    m_readFailed = false;
    LOG_DEBUG("SyncFileManager: Opened file for reading: {} ({} bytes)", path, m_readSize);
    return true;
}

std::vector<uint8_t> SyncFileManager::readChunk(size_t max)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<uint8_t> chunk;
    if (m_readFd < 0 || m_readFailed) {
        return chunk;
    }
    chunk.resize(max);
    size_t filled = 0;
    while (filled < max) {
        const ssize_t got = ::read(m_readFd, chunk.data() + filled, max - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            m_readFailed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    chunk.resize(filled);
    m_bytesRead += filled;
    if (filled < max && !m_readFailed) {
        // A short read is the end of the file, even when it grew shorter than it was.
        m_readSize = m_bytesRead;
    }
    return chunk;
}

bool SyncFileManager::isEOF()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_readFd < 0 || m_readFailed || m_bytesRead >= m_readSize;
}

void SyncFileManager::closeReadFile()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _closeReadLocked();
}

void SyncFileManager::_closeReadLocked()
{
    if (m_readFd >= 0) {
        ::close(m_readFd);
        m_readFd = -1;
    }
    m_readSize = 0;
    m_bytesRead = 0;
    m_readFailed = false;
}

bool SyncFileManager::isPlainName(const stl::String& name)
{
    const std::string value = text(name);
    // A leading dot would reach the hidden files of the folder (the default one is a home
    // directory) and the ".tmp_" files of arriving data; a separator would leave the folder.
    return !value.empty() && value[0] != '.' && value.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool SyncFileManager::_ensureMediaDirectoryLocked()
{
    if (m_mediaDir.empty()) {
        LOG_ERROR("SyncFileManager: Media directory not set");
        return false;
    }
    std::error_code error;
    if (fs::is_directory(m_mediaDir, error)) {
        return true;
    }
    fs::create_directories(m_mediaDir, error);
    if (error) {
        LOG_ERROR("SyncFileManager: Failed to create media directory: {}", error.message());
        return false;
    }
    return true;
}

bool SyncFileManager::startFileWrite(const stl::String& filename, const stl::String& expectedChecksum,
                                     uint64_t expectedSize)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!isPlainName(filename)) {
        LOG_WARN("SyncFileManager: Refusing file name that is not a plain name: {}", filename);
        m_lastError = kErrorInvalidName;
        return false;
    }
    if (m_writing) {
        LOG_WARN("SyncFileManager: Write already in progress, aborting previous");
        _abortWriteLocked();
    }
    m_lastError.clear();
    if (!_ensureMediaDirectoryLocked()) {
        return false;
    }
    uint64_t freeBytes = 0;
    const bool known = m_freeSpace ? m_freeSpace(m_mediaDir, freeBytes) : statvfsFreeSpace(m_mediaDir, freeBytes);
    if (known && (freeBytes < kReserveBytes || expectedSize > freeBytes - kReserveBytes)) {
        LOG_ERROR("SyncFileManager: Not enough space for {} ({} bytes, {} free)", filename, expectedSize, freeBytes);
        m_lastError = kErrorInsufficientSpace;
        return false;
    }
    m_writeName = text(filename);
    m_tempPath = text(getTempFilePath(filename));
    m_expectedChecksum = text(expectedChecksum);
    m_expectedSize = expectedSize;
    m_bytesWritten = 0;
    m_writeFd = openNoFollow(m_tempPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (m_writeFd < 0) {
        LOG_ERROR("SyncFileManager: Failed to open temp file for writing: {}", m_tempPath);
        m_tempPath.clear();
        m_writeName.clear();
        return false;
    }
    delete m_digest;
    m_digest = new Digest();
    m_digest->context = EVP_MD_CTX_new();
    if (m_digest->context == nullptr || EVP_DigestInit_ex(m_digest->context, EVP_sha256(), nullptr) != 1) {
        LOG_ERROR("SyncFileManager: Failed to initialize SHA256 context");
        _abortWriteLocked();
        return false;
    }
    m_writing = true;
    LOG_DEBUG("SyncFileManager: Started writing file: {} (temp: {})", m_writeName, m_tempPath);
    return true;
}

bool SyncFileManager::_writeLocked(const uint8_t* data, size_t length)
{
    if (!m_writing || m_writeFd < 0) {
        LOG_ERROR("SyncFileManager: No write in progress");
        return false;
    }
    if (length > m_expectedSize - m_bytesWritten) {
        LOG_ERROR("SyncFileManager: Chunk passes the announced size of {}", m_writeName);
        m_lastError = kErrorSizeExceeded;
        return false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t put = ::write(m_writeFd, data + done, length - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            LOG_ERROR("SyncFileManager: Failed to write chunk");
            return false;
        }
        done += static_cast<size_t>(put);
    }
    if (EVP_DigestUpdate(m_digest->context, data, length) != 1) {
        LOG_ERROR("SyncFileManager: Failed to update SHA256 hash");
        return false;
    }
    m_bytesWritten += length;
    return true;
}

bool SyncFileManager::writeChunk(const std::vector<uint8_t>& bytes)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_lastError.clear();
    return _writeLocked(bytes.data(), bytes.size());
}

bool SyncFileManager::writeChunkBase64(const stl::String& text)
{
    const std::vector<uint8_t> bytes = decodeBase64(text);
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_lastError.clear();
    if (bytes.empty() && text.length() != 0) {
        LOG_ERROR("SyncFileManager: Chunk is not Base64");
        return false;
    }
    return _writeLocked(bytes.data(), bytes.size());
}

bool SyncFileManager::finalizeFile()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_writing) {
        LOG_ERROR("SyncFileManager: No write in progress");
        return false;
    }
    const bool closed = ::close(m_writeFd) == 0;
    m_writeFd = -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!closed || EVP_DigestFinal_ex(m_digest->context, digest, &length) != 1) {
        LOG_ERROR("SyncFileManager: Failed to finalize SHA256 hash");
        _abortWriteLocked();
        return false;
    }
    const stl::String got = hex(digest, length);
    if (!m_expectedChecksum.empty() && text(got) != m_expectedChecksum) {
        LOG_ERROR("SyncFileManager: Checksum mismatch! Expected: {}, Got: {}", m_expectedChecksum, got);
        _abortWriteLocked();
        return false;
    }
    if (m_bytesWritten != m_expectedSize) {
        LOG_ERROR("SyncFileManager: {} ended after {} of {} bytes", m_writeName, m_bytesWritten, m_expectedSize);
        _abortWriteLocked();
        return false;
    }
    // rename(2) replaces an existing final file in one step, so it is never missing or partial.
    const std::string finalPath = text(getFinalFilePath(stl::String(m_writeName.c_str())));
    if (::rename(m_tempPath.c_str(), finalPath.c_str()) != 0) {
        LOG_ERROR("SyncFileManager: Failed to move temp file to final location: {}", std::strerror(errno));
        _abortWriteLocked();
        return false;
    }
    LOG_INFO("SyncFileManager: Successfully wrote file: {} ({} bytes)", m_writeName, m_bytesWritten);
    m_tempPath.clear();
    _abortWriteLocked();
    return true;
}

void SyncFileManager::abortWrite()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _abortWriteLocked();
}

void SyncFileManager::_abortWriteLocked()
{
    if (m_writeFd >= 0) {
        ::close(m_writeFd);
        m_writeFd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
    }
    delete m_digest;
    m_digest = nullptr;
    m_writing = false;
    m_writeName.clear();
    m_tempPath.clear();
    m_expectedChecksum.clear();
    m_expectedSize = 0;
    m_bytesWritten = 0;
}

bool SyncFileManager::writeInProgress() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_writing;
}

stl::String SyncFileManager::lastError() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return stl::String(m_lastError.c_str());
}

stl::String SyncFileManager::getTempFilePath(const stl::String& name) const
{
    return stl::String((m_mediaDir + "/" + kTempPrefix + text(name)).c_str());
}

stl::String SyncFileManager::getFinalFilePath(const stl::String& name) const
{
    return stl::String((m_mediaDir + "/" + text(name)).c_str());
}

stl::String SyncFileManager::getMimeTypeFromFilename(const stl::String& name)
{
    struct Entry {
        const char* extension;
        const char* mime;
    };
    static constexpr Entry kTypes[] = {
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"png", "image/png"}, {"gif", "image/gif"},
        {"webp", "image/webp"},      {"svg", "image/svg+xml"},   {"bmp", "image/bmp"}, {"mp4", "video/mp4"},
        {"webm", "video/webm"},      {"ogg", "video/ogg"},       {"ogv", "video/ogg"}, {"avi", "video/x-msvideo"},
        {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"},
    };
    const std::string value = text(name);
    const size_t dot = value.rfind('.');
    if (dot != std::string::npos) {
        std::string extension = value.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const Entry& entry : kTypes) {
            if (extension == entry.extension) {
                return stl::String(entry.mime);
            }
        }
    }
    return stl::String("application/octet-stream");
}

stl::String SyncFileManager::encodeBase64(const std::vector<uint8_t>& bytes)
{
    return PQAuthenticator::base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> SyncFileManager::decodeBase64(const stl::String& text)
{
    return PQAuthenticator::base64Decode(text);
}

}  // namespace zarn::coordination
