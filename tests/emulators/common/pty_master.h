// The master end of a pseudo-terminal for the device emulators: the firmware opens slavePath()
// as its serial device; the emulator reads the requests and writes the replies on the master.
// The slave side is held open as well, so that the master never reports a hang-up while the
// firmware closes and reopens its port. Header-only: shared by the emulator programs and the
// tests that run an emulator in-process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zarn::emu {

// Writes every byte to a non-blocking descriptor, waiting while its buffer is full; false on an
// error.
inline bool writeAllTo(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 50);
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

class PtyMaster {
public:
    PtyMaster()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0) {
            return;
        }
        char name[128];
        if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof(name)) != 0) {
            ::close(m_master);
            m_master = -1;
            return;
        }
        m_slavePath = name;
        m_keeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_keeper >= 0) {
            // Raw on both sides: no echo, no line editing, no CR/LF translation.
            termios tio{};
            if (::tcgetattr(m_keeper, &tio) == 0) {
                ::cfmakeraw(&tio);
                ::tcsetattr(m_keeper, TCSANOW, &tio);
            }
        }
    }
    ~PtyMaster()
    {
        if (m_keeper >= 0) {
            ::close(m_keeper);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    bool valid() const { return m_master >= 0; }
    int fd() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }

    // Waits up to `timeoutMs` for input and appends what came; false on a hang-up or error.
    bool readSome(std::vector<uint8_t>& out, int timeoutMs) const
    {
        pollfd p{m_master, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready <= 0) {
            return ready == 0 || errno == EINTR;
        }
        uint8_t buffer[512];
        const ssize_t n = ::read(m_master, buffer, sizeof(buffer));
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO);
    }

    // Writes every byte (the firmware's side reads them).
    bool writeAll(const std::vector<uint8_t>& bytes) const { return writeAllTo(m_master, bytes.data(), bytes.size()); }

private:
    int m_master = -1;
    int m_keeper = -1;
    std::string m_slavePath;
};

inline std::string toHexText(const std::vector<uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// "01 05 12" or "010512" into bytes; false for anything that is not pairs of hex digits.
inline bool parseHexText(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == ':') {
            continue;
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end == nullptr || *end != '\0') {
            return false;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

}  // namespace zarn::emu
