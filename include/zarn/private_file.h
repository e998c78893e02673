// Files that hold keys and certificates: a folder only the owner may enter, created with its
// missing parents, and a file replaced whole (written under a fresh temporary name in the same
// folder, synced, given its mode and renamed over the old one), so that a reader never sees half
// a file and a crash leaves the old one or the new one.
//
// Lock: none; callers serialise writers of the same path.
#pragma once

#include <sys/types.h>

#include <string>

namespace zarn {

// Creates `path` and its missing parents (each new folder 0700) and sets `path` itself to 0700.
// False (logged) when it cannot be made, or is a symbolic link or no folder.
bool ensurePrivateDirectory(const std::string& path);

// Replaces the file at `path` by `content` with mode `mode` (whatever the umask); the temporary
// file is created exclusively and never follows a link. False (logged, nothing changed) on any
// failure.
bool replaceFileWhole(const std::string& path, const std::string& content, mode_t mode);

}  // namespace zarn
