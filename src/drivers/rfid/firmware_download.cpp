#include "drivers/rfid/firmware_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include "stl/system.h"

namespace stl::driver::rfid {

namespace {

// Removes the temporary file and closes its descriptor when it goes.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& dir)
    {
        m_path = (dir / "rfid-elatec-twn4-fw.XXXXXX").string();
        m_fd = ::mkstemp(m_path.data());
        if (m_fd < 0) {
            m_path.clear();
        }
    }
    ~TempFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool valid() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    int fd() const { return m_fd; }

private:
    std::string m_path;
    int m_fd = -1;
};

// Kept of curl's own output (it writes to the file; with -s nothing else but errors).
constexpr size_t kKeptOutputBytes = 4096;

}  // namespace

std::string FirmwareDownload::findOnPath(const std::string& name)
{
    return stl::system::findOnPath(name);
}

FirmwareDownload::ResultE FirmwareDownload::fetch(const std::string& program, const std::string& url,
                                                  const std::filesystem::path& tempDir, std::vector<uint8_t>& image,
                                                  int& exitStatus)
{
    exitStatus = -1;
    const std::string executable = stl::system::findOnPath(program);
    if (executable.empty()) {
        return ResultE::NoProgram;
    }
    TempFile target(tempDir);
    if (!target.valid()) {
        return ResultE::NotReadable;
    }

    // An argument vector, no shell: the address reaches curl as one argument whatever it holds.
    const std::vector<std::string> args = {executable,
                                           "-sf",
                                           "--connect-timeout",
                                           std::to_string(kConnectTimeoutSec),
                                           "--max-time",
                                           std::to_string(kMaxTimeSec),
                                           "-o",
                                           target.path(),
                                           url};
    stl::system::RunOptions options;
    options.timeoutMs = static_cast<unsigned int>(kProcessLimitMs);
    options.maxOutputBytes = kKeptOutputBytes;
    stl::system::RunResult run;
    const stl::ErrorE started = stl::system::run(args, options, run);
    if (started == stl::ErrorE::NotFound || (started == stl::ErrorE::UnknownError && run.exitCode == -1 &&
                                             !run.timedOut && run.out.empty() && run.err.empty())) {
        return ResultE::NoProgram;
    }
    exitStatus = run.exitCode >= 0 ? run.exitCode : -1;
    if (started != stl::ErrorE::Ok || exitStatus != 0) {
        return ResultE::ProgramFailed;
    }

    // curl wrote through its own descriptor on the same path; ours still names the same file.
    struct stat info {};
    if (::fstat(target.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ResultE::NotReadable;
    }
    image.assign(static_cast<size_t>(info.st_size), 0);
    size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = ::pread(target.fd(), image.data() + done, image.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            image.clear();
            return ResultE::ReadFailed;
        }
        done += static_cast<size_t>(n);
    }
    return ResultE::Ok;
}

std::string FirmwareDownload::sha256Hex(const std::vector<uint8_t>& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace stl::driver::rfid
