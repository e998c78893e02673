// Server sockets: the listening stream socket, the accepted connection it hands over as a
// Session, and the datagram server socket.
//
// Locking: none. A socket and a session belong to one thread at a time; a server that serves
// several connections at once hands each session to its own thread.
#pragma once

#include <cstdint>

#include "stl/memory.h"
#include "stl/network/client_socket.h"
#include "stl/network/socket_base.h"
#include "stl/timer.h"

namespace network {

class ServerSocketCommon : public virtual SocketOpenerBase {
public:
    static constexpr unsigned long kMaxBacklog = 4096;

    ServerSocketCommon() = default;
    explicit ServerSocketCommon(SocketContainerT&& container);
    ServerSocketCommon(ServerSocketCommon&& other) noexcept;
    ServerSocketCommon& operator=(ServerSocketCommon&& other) noexcept;
    ServerSocketCommon& operator=(SocketContainerT&& container);
    ~ServerSocketCommon() override = default;

    // `backlog` at most kMaxBacklog (asserted).
    stl::ErrorE listen(unsigned long backlog);
};

// The connection that a stream server accepted. Built only from an accepted descriptor.
class ServerClientSocket : public virtual ConnectionOrientedClientSocketBase {
public:
    explicit ServerClientSocket(SocketContainerT&& container);
    ServerClientSocket(ServerClientSocket&& other) noexcept;
    ServerClientSocket& operator=(ServerClientSocket&& other) noexcept;
    ~ServerClientSocket() override = default;

    virtual stl::ErrorE postAcceptAction();
};

// An accepted connection: owns its socket; destroying the session closes the connection.
class Session {
public:
    // Period of the session time-out that a server may start and test.
    static constexpr long kTimeoutMs = 15000;

    Session(stl::UniquePtr<ServerClientSocket>&& socket, NetworkAddress&& remote);
    Session(Session&& other) noexcept;
    // Destroys (and so closes) the socket this session held first.
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() = default;

    stl::timer::Countdown& timeout() { return m_timeout; }
    ServerClientSocket& socket();
    const NetworkAddress& remoteAddress() const { return m_remote; }

private:
    stl::UniquePtr<ServerClientSocket> m_socket;
    NetworkAddress m_remote;
    stl::timer::Countdown m_timeout;
    [[maybe_unused]] uint64_t m_spare = 0;  // not carried over by a move
};

class ServerSocket : public ServerSocketCommon {
public:
    ServerSocket() = default;
    explicit ServerSocket(SocketContainerT&& container);
    ServerSocket(ServerSocket&& other) noexcept;
    ServerSocket& operator=(ServerSocket&& other) noexcept;
    ServerSocket& operator=(SocketContainerT&& container);
    ~ServerSocket() override = default;

    // Takes one pending connection into `session`; on failure `session` is untouched. With
    // nothing pending on a non-blocking socket: 74 (OpWouldBlock).
    stl::ErrorE accept(Session& session);
    // The same for a caller that has no session yet; `session` receives one on success.
    stl::ErrorE accept(stl::UniquePtr<Session>& session);
};

class ConnectionlessServerSocket : public ServerSocketCommon, public ConnectionlessClientSocketBase {
public:
    ConnectionlessServerSocket() = default;
    explicit ConnectionlessServerSocket(SocketContainerT&& container);
    ConnectionlessServerSocket(ConnectionlessServerSocket&& other) noexcept;
    ConnectionlessServerSocket& operator=(ConnectionlessServerSocket&& other) noexcept;
    ConnectionlessServerSocket& operator=(SocketContainerT&& container);
    ~ConnectionlessServerSocket() override = default;
};

}  // namespace network
