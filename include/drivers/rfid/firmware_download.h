// Fetches a firmware image over HTTPS with the curl program, run from an argument vector through
// the utility library's runner (no shell), into a private temporary file that is removed again before the call
// returns; and the SHA-256 digest by which a downloaded image is checked.
//
// Lock: none; every call keeps its state on the caller's stack and waits only for its own child.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stl::driver::rfid {

class FirmwareDownload {
public:
    enum class ResultE {
        Ok,
        NoProgram,      // curl could not be found or started
        ProgramFailed,  // curl ended with a non-zero status (or was killed)
        NotReadable,    // the temporary file could not be created or opened
        ReadFailed,     // reading the downloaded bytes failed
    };

    static constexpr long kConnectTimeoutSec = 15;
    static constexpr long kMaxTimeSec = 60;
    // Longest wait for curl to end, beyond its own limits; it is killed after that.
    static constexpr long kProcessLimitMs = (kMaxTimeSec + 15) * 1000;

    // Downloads `url` into `image`. `program` is curl's path; a name without '/' is looked up on
    // PATH. `exitStatus` receives curl's exit status (-1 when it did not end normally).
    static ResultE fetch(const std::string& program, const std::string& url, const std::filesystem::path& tempDir,
                         std::vector<uint8_t>& image, int& exitStatus);

    // The first executable `name` in the PATH directories; empty when there is none.
    static std::string findOnPath(const std::string& name);

    // Lower-case hexadecimal SHA-256 of the bytes; empty when the digest cannot be computed.
    static std::string sha256Hex(const std::vector<uint8_t>& data);
};

}  // namespace stl::driver::rfid
