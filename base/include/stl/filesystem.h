// Filesystem services: directory listing, canonical paths and the working directory.
//
// Lock: none; these functions keep no shared state and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace stl::filesystem {

// One listed directory entry.
struct FileInfo {
    std::filesystem::path path;  // the listed path joined with the entry's relative path
    uint64_t size = 0;           // bytes; 0 for anything but a regular file
    int32_t depth = 0;           // 0 for entries directly inside the listed directory
    bool isDir = false;
};

// Appends the entries of the directory `path` to `out` (unsorted, in iteration order), the
// whole tree when `recursive` but only entries whose depth is at most `maxDepth`; symbolic
// links to directories are not descended into and unreadable directories are skipped.
// Returns true when the listing completed. A missing path gives false; a regular file gives
// false with the file itself as the one entry.
bool listFiles(const std::filesystem::path& path, bool recursive, int maxDepth, std::vector<FileInfo>& out);

// The canonical absolute path of an existing `in` (every symbolic link resolved) into `out`;
// false (and `out` unchanged) when it cannot be resolved.
bool realPath(const std::filesystem::path& in, std::filesystem::path& out);

// The working directory; an empty path when it cannot be read.
std::filesystem::path getCurrentDirectory();

}  // namespace stl::filesystem
