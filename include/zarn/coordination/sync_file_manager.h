// The file side of the sync sessions, in one flat media folder: on the sending station it lists
// the regular files there (symbolic links are skipped: a link would ship a file from outside the
// folder), describes each (size, MIME type, SHA-256) and reads one file in chunks; on the
// receiving station it writes Base64 chunks into "<folder>/.tmp_<name>", hashing while it
// writes, and moves that into place only when the sender's checksum matched, so a damaged or cut
// transfer leaves neither a temporary file nor a new final one and an older file stays as it
// was. Received names are plain names (no "/", not "", "." or ".."); files are opened without
// following symbolic links. A received file must fit the free space less a 64 MiB reserve, and
// no more bytes than announced are taken.
//
// Lock: m_lock (stl::Mutex, not recursive) serialises the locking operations, which hold it for
// their whole run including file I/O and hashing. It nests inside the sync session manager's
// lock; nothing is called out while it is held except the free-space probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/string.h"

namespace zarn::coordination {

// One file offered for sync.
struct SyncFileInfo {
    stl::String path;  // media folder + "/" + filename
    stl::String filename;
    stl::String mime_type;
    uint64_t size = 0;      // bytes
    stl::String checksum;   // SHA-256 as 64 lowercase hex digits; "" when it could not be computed
    uint64_t modified = 0;  // last write, milliseconds since 1970 (informational)
};

class SyncFileManager {
public:
    static constexpr size_t kChunkBytes = 65536;                    // bytes per chunk
    static constexpr uint64_t kReserveBytes = 64ULL * 1024 * 1024;  // free space kept back
    static constexpr const char* kTempPrefix = ".tmp_";
    static constexpr const char* kErrorInsufficientSpace = "Insufficient space";
    static constexpr const char* kErrorSizeExceeded = "Size exceeded";
    static constexpr const char* kErrorInvalidName = "Invalid file name";

    // Free bytes on the file system of a folder; false when it cannot tell (the write then goes
    // ahead and a full disk fails its chunk).
    using FreeSpaceProbe = stl::Function<bool(const std::string& folder, uint64_t& freeBytes)>;

    SyncFileManager();
    ~SyncFileManager();
    SyncFileManager(const SyncFileManager&) = delete;
    SyncFileManager& operator=(const SyncFileManager&) = delete;

    void setMediaDirectory(const stl::String& path);
    stl::String mediaDirectory() const;
    // Replaces the free-space probe (tests); an empty one restores statvfs(3).
    void setFreeSpaceProbe(FreeSpaceProbe probe);

    // The regular files of the folder itself, in directory order.
    std::vector<SyncFileInfo> getFilesForSync();

    // Reading one file (closes one still open first).
    bool openFileForReading(const stl::String& path);
    // Up to `max` bytes; empty at the end or without an open file.
    std::vector<uint8_t> readChunk(size_t max);
    bool isEOF();
    void closeReadFile();

    // Writing one received file of `expectedSize` bytes; a write still in progress is aborted
    // first. False (with `lastError()` set where a peer should hear why) when the name is not
    // plain, the space does not suffice, or the temporary file cannot be made.
    bool startFileWrite(const stl::String& filename, const stl::String& expectedChecksum, uint64_t expectedSize);
    bool writeChunk(const std::vector<uint8_t>& bytes);
    bool writeChunkBase64(const stl::String& text);
    // Verifies the checksum and moves the file into place; on any failure the temporary file is
    // deleted and an existing final file stays.
    bool finalizeFile();
    // Deletes the temporary file of a write in progress.
    void abortWrite();
    bool writeInProgress() const;
    // Why the last write operation failed, when a peer is to be told ("Insufficient space",
    // "Size exceeded", "Invalid file name"); empty otherwise.
    stl::String lastError() const;

    stl::String getTempFilePath(const stl::String& name) const;
    stl::String getFinalFilePath(const stl::String& name) const;

    // Not empty, no leading dot, no "/", "\\" or NUL.
    static bool isPlainName(const stl::String& name);
    static stl::String calculateChecksum(const stl::String& path);
    static stl::String getMimeTypeFromFilename(const stl::String& name);
    static stl::String encodeBase64(const std::vector<uint8_t>& bytes);
    // Empty for text that is not Base64 (and for empty text).
    static std::vector<uint8_t> decodeBase64(const stl::String& text);

private:
    struct Digest;

    void _closeReadLocked();
    void _abortWriteLocked();
    bool _ensureMediaDirectoryLocked();
    bool _writeLocked(const uint8_t* data, size_t length);

    mutable stl::Mutex m_lock{stl::String("SyncFileManager")};
    std::string m_mediaDir;
    FreeSpaceProbe m_freeSpace;

    int m_readFd = -1;
    uint64_t m_readSize = 0;
    uint64_t m_bytesRead = 0;
    bool m_readFailed = false;

    int m_writeFd = -1;
    std::string m_writeName;
    std::string m_tempPath;
    std::string m_expectedChecksum;
    uint64_t m_expectedSize = 0;
    uint64_t m_bytesWritten = 0;
    Digest* m_digest = nullptr;
    bool m_writing = false;
    std::string m_lastError;
};

}  // namespace zarn::coordination
