#include "support/pty_pair.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "emulators/common/pty_master.h"

namespace zarn::test {

PtyPair::PtyPair()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) {
        return;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof(name)) != 0) {
        ::close(master);
        return;
    }
    m_master = master;
    m_slavePath = name;
}

PtyPair::~PtyPair()
{
    if (m_master >= 0) {
        ::close(m_master);
    }
}

bool PtyPair::writeMaster(const std::string& bytes)
{
    return emu::writeAllTo(m_master, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string PtyPair::readMaster(size_t count, long timeoutMs)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n =
            ::read(m_master, buffer, sizeof(buffer) < count - out.size() ? sizeof(buffer) : count - out.size());
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return out;
}

bool PtyPair::slaveTermios(termios& out) const
{
    // Terminal requests on the master act on the slave side's settings.
    return ::tcgetattr(m_master, &out) == 0;
}

}  // namespace zarn::test
