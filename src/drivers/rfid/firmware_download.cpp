#include "drivers/rfid/firmware_download.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>

#include "stl/thread.h"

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

bool isExecutable(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Waits for the child up to the limit, then kills and reaps it. The exit status, or -1.
int waitForChild(pid_t pid, long limitMs)
{
    constexpr long kStepMs = 20;
    int status = 0;
    for (long waited = 0;; waited += kStepMs) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (waited >= limitMs) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        stl::thread::sleepFor(kStepMs);
    }
}

}  // namespace

std::string FirmwareDownload::findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (isExecutable(candidate)) {
                return candidate;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return std::string();
}

FirmwareDownload::ResultE FirmwareDownload::fetch(const std::string& program, const std::string& url,
                                                  const std::filesystem::path& tempDir, std::vector<uint8_t>& image,
                                                  int& exitStatus)
{
    exitStatus = -1;
    const std::string executable = program.find('/') == std::string::npos ? findOnPath(program) : program;
    if (executable.empty() || !isExecutable(executable)) {
        return ResultE::NoProgram;
    }
    TempFile target(tempDir);
    if (!target.valid()) {
        return ResultE::NotReadable;
    }

    // Everything the child needs is built before the fork: after it only exec-safe calls follow.
    const std::string connectTimeout = std::to_string(kConnectTimeoutSec);
    const std::string maxTime = std::to_string(kMaxTimeSec);
    std::vector<std::string> args = {
        executable, "-sf", "--connect-timeout", connectTimeout, "--max-time", maxTime, "-o", target.path(), url};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const long maxFd = ::sysconf(_SC_OPEN_MAX);

    const pid_t pid = ::fork();
    if (pid < 0) {
        if (devNull >= 0) {
            ::close(devNull);
        }
        return ResultE::NoProgram;
    }
    if (pid == 0) {
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        // The child inherits nothing of the firmware but its three standard descriptors.
        if (::close_range(3, ~0U, 0) != 0) {
            for (long fd = 3; fd < maxFd && fd < 65536; ++fd) {
                ::close(static_cast<int>(fd));
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    exitStatus = waitForChild(pid, kProcessLimitMs);
    if (exitStatus != 0) {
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
