// POSIX part of the file stream: one system call per operation, no buffer of our own.
#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/fstream.h"

namespace stl::stream {

namespace {

constexpr mode_t kCreateMode = 0664;  // mode of a file that an open with Create makes

int toPosixFlags(unsigned int flags)
{
    int posix = 0;
    const bool read = (flags & Read) != 0;
    const bool write = (flags & Write) != 0;
    if (read && write) {
        posix = O_RDWR;
    } else if (write) {
        posix = O_WRONLY;
    } else {
        posix = O_RDONLY;
    }
    if ((flags & Truncate) != 0) {
        posix |= O_TRUNC;
    }
    if ((flags & Append) != 0) {
        posix |= O_APPEND;
    }
    if ((flags & (NonBlock | NoDelay)) != 0) {
        posix |= O_NONBLOCK;
    }
    if ((flags & NoCtty) != 0) {
        posix |= O_NOCTTY;
    }
    return posix;
}

}  // namespace

FStream::FStreamImpl::FStreamImpl(const std::filesystem::path& path, unsigned int flags) : FStreamBase(path, flags)
{
    _open();
}

FStream::FStreamImpl::~FStreamImpl()
{
    if (isOpen()) {
        close();
    }
}

bool FStream::FStreamImpl::open(std::filesystem::path path, unsigned int flags)
{
    // Callers close first; a descriptor still open here would otherwise be lost.
    if (isOpen()) {
        close();
    }
    m_path = std::move(path);
    m_flags = flags;
    return _open();
}

bool FStream::FStreamImpl::_open()
{
    const int posix = toPosixFlags(m_flags);
    if ((m_flags & Create) != 0) {
        m_fd = ::open(m_path.c_str(), posix | O_CREAT, kCreateMode);
    } else {
        m_fd = ::open(m_path.c_str(), posix);
    }
    if (m_fd == -1) {
        LOG_ERROR("File \"{}\" not open. Error {}", m_path.string(), errno);
    } else {
        LOG_DEBUG("File \"{}\" open with following flags: {}[{}]", m_path.string(), posix, m_flags);
    }
    return isOpen();
}

void FStream::FStreamImpl::_assertOpen(unsigned long line) const
{
    stl::_Assert(m_fd != -1, "fstream_linux", line);
}

bool FStream::FStreamImpl::isOpen() const
{
    return m_fd != -1;
}

void FStream::FStreamImpl::flush()
{
    // Writes go straight to the descriptor: nothing to flush.
}

unsigned long FStream::FStreamImpl::read(unsigned char* buffer, unsigned long size)
{
    _assertOpen(__LINE__);
    const ssize_t count = ::read(m_fd, buffer, size);
    if (count < 0) {
        LOG_ERROR("Reading file \"{}\" failed! {} error: {}", m_path.string(), count, errno);
        return 0;
    }
    return static_cast<unsigned long>(count);
}

unsigned long FStream::FStreamImpl::write(const unsigned char* data, unsigned long size)
{
    _assertOpen(__LINE__);
    const ssize_t count = ::write(m_fd, data, size);
    return count < 0 ? 0 : static_cast<unsigned long>(count);
}

bool FStream::FStreamImpl::seek(unsigned long offset, SeekModeE mode)
{
    _assertOpen(__LINE__);
    const off_t signedOffset = static_cast<off_t>(offset);
    switch (mode) {
    case Begin:
        return ::lseek(m_fd, signedOffset, SEEK_SET) == signedOffset;
    case Current:
        ::lseek(m_fd, signedOffset, SEEK_CUR);
        return true;
    case End:
        ::lseek(m_fd, signedOffset, SEEK_END);
        return true;
    }
    stl::_Assert(false, "fstream_linux", __LINE__);
    return false;
}

unsigned long FStream::FStreamImpl::position() const
{
    _assertOpen(__LINE__);
    const off_t offset = ::lseek(m_fd, 0, SEEK_CUR);
    return offset < 0 ? 0 : static_cast<unsigned long>(offset);
}

unsigned long FStream::FStreamImpl::size() const
{
    _assertOpen(__LINE__);
    const off_t current = ::lseek(m_fd, 0, SEEK_CUR);
    if (current < 0) {
        return 0;
    }
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    ::lseek(m_fd, current, SEEK_SET);
    return end < 0 ? 0 : static_cast<unsigned long>(end);
}

void FStream::FStreamImpl::close()
{
    _assertOpen(__LINE__);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace stl::stream
