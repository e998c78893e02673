#include "stl/network/server_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/string_utils.h"

namespace network {

// ---------------------------------------------------------------------------------------------
// ServerSocketCommon

ServerSocketCommon::ServerSocketCommon(SocketContainerT&& container) : SocketBase(std::move(container))
{
}

ServerSocketCommon::ServerSocketCommon(ServerSocketCommon&& other) noexcept : SocketBase(std::move(other))
{
}

ServerSocketCommon& ServerSocketCommon::operator=(ServerSocketCommon&& other) noexcept
{
    SocketBase::operator=(std::move(other));
    return *this;
}

ServerSocketCommon& ServerSocketCommon::operator=(SocketContainerT&& container)
{
    SocketOpenerBase::operator=(std::move(container));
    return *this;
}

stl::ErrorE ServerSocketCommon::listen(unsigned long backlog)
{
    stl::_Assert(backlog <= kMaxBacklog, "server_socket", __LINE__);
    stl::_Assert(static_cast<bool>(m_container), "server_socket", __LINE__);
    if (!isOpen()) {
        return stl::ErrorE::InvalidSocket;
    }
    if (::listen(m_container->fd, static_cast<int>(backlog)) != 0) {
        return recordAndTranslate(__LINE__);
    }
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// ServerClientSocket

ServerClientSocket::ServerClientSocket(SocketContainerT&& container) : SocketBase(std::move(container))
{
    LOG_DEBUG("ServerClientSocket SocketContainerT const");
}

ServerClientSocket::ServerClientSocket(ServerClientSocket&& other) noexcept : SocketBase(std::move(other))
{
}

ServerClientSocket& ServerClientSocket::operator=(ServerClientSocket&& other) noexcept
{
    SocketBase::operator=(std::move(other));
    return *this;
}

stl::ErrorE ServerClientSocket::postAcceptAction()
{
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// Session

Session::Session(stl::UniquePtr<ServerClientSocket>&& socket, NetworkAddress&& remote)
    : m_socket(std::move(socket)), m_remote(std::move(remote)), m_timeout(stl::time::Millis(kTimeoutMs))
{
    stl::_Assert(static_cast<bool>(m_socket), "server_socket", __LINE__);
}

Session::Session(Session&& other) noexcept
    : m_socket(std::move(other.m_socket)), m_remote(other.m_remote), m_timeout(other.m_timeout)
{
}

Session& Session::operator=(Session&& other) noexcept
{
    if (this != &other) {
        m_socket.reset();  // closes the connection this session held
        m_socket = std::move(other.m_socket);
        m_remote = other.m_remote;
        m_timeout = other.m_timeout;
    }
    return *this;
}

ServerClientSocket& Session::socket()
{
    stl::_Assert(static_cast<bool>(m_socket), "server_socket", __LINE__);
    return *m_socket;
}

// ---------------------------------------------------------------------------------------------
// ServerSocket

ServerSocket::ServerSocket(SocketContainerT&& container) : SocketBase(std::move(container))
{
}

ServerSocket::ServerSocket(ServerSocket&& other) noexcept : SocketBase(std::move(other))
{
}

ServerSocket& ServerSocket::operator=(ServerSocket&& other) noexcept
{
    SocketBase::operator=(std::move(other));
    return *this;
}

ServerSocket& ServerSocket::operator=(SocketContainerT&& container)
{
    SocketOpenerBase::operator=(std::move(container));
    return *this;
}

stl::ErrorE ServerSocket::accept(stl::UniquePtr<Session>& session)
{
    stl::_Assert(static_cast<bool>(m_container), "server_socket", __LINE__);
    LOG_WARN("Accepting incoming connection");
    NetworkAddress peer;
    socklen_t len = NetworkAddress::sizeMax();
    const int fd = ::accept4(m_container->fd, peer.sockAddr(), &len, SOCK_CLOEXEC);
    if (fd == -1) {
        return recordAndTranslate(__LINE__);
    }
    auto container = stl::makeUnique<SocketDataContainer>();
    container->fd = fd;
    const stl::String peerText = stl::string::toString(peer);
    session = stl::makeUnique<Session>(stl::makeUnique<ServerClientSocket>(std::move(container)), std::move(peer));
    LOG_INFO("[{}] SOCKET accepted {}", peerText, fd);
    return stl::ErrorE::Ok;
}

stl::ErrorE ServerSocket::accept(Session& session)
{
    stl::UniquePtr<Session> accepted;
    const stl::ErrorE result = accept(accepted);
    if (result == stl::ErrorE::Ok) {
        session = std::move(*accepted);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// ConnectionlessServerSocket

ConnectionlessServerSocket::ConnectionlessServerSocket(SocketContainerT&& container) : SocketBase(std::move(container))
{
}

ConnectionlessServerSocket::ConnectionlessServerSocket(ConnectionlessServerSocket&& other) noexcept
    : SocketBase(std::move(other))
{
}

ConnectionlessServerSocket& ConnectionlessServerSocket::operator=(ConnectionlessServerSocket&& other) noexcept
{
    SocketBase::operator=(std::move(other));
    return *this;
}

ConnectionlessServerSocket& ConnectionlessServerSocket::operator=(SocketContainerT&& container)
{
    SocketOpenerBase::operator=(std::move(container));
    return *this;
}

}  // namespace network
