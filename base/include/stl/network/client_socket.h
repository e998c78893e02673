// Client sockets: the stream (TCP) client with a bounded connect and the datagram (UDP) client,
// with the transfer operations that the server-side classes share.
//
// Locking: none. A socket belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "stl/network/socket_base.h"

namespace network {

class ClientSocketCommon : public virtual SocketBase {
public:
    // The largest size one transfer call accepts.
    static constexpr unsigned long kMaxTransfer = 2147483647UL;

    ClientSocketCommon() = default;
    ClientSocketCommon(ClientSocketCommon&&) noexcept {}
    ~ClientSocketCommon() override = default;

    // Bytes waiting to be read; 0 when the system cannot tell (the failure is recorded).
    uint64_t available();

protected:
    ClientSocketCommon& operator=(ClientSocketCommon&&) noexcept { return *this; }
    // The checks before one transfer (asserts a buffer and an owned descriptor): InvalidSocket
    // while closed, InvalidParam above kMaxTransfer, else Ok.
    stl::ErrorE transferAllowed(const unsigned char* data, unsigned long size) const;
};

// Stream transfer. Each call reaches the system once; the caller repeats partial sends and 74.
class ConnectionOrientedClientSocketBase : public ClientSocketCommon {
public:
    ConnectionOrientedClientSocketBase() = default;
    ConnectionOrientedClientSocketBase(ConnectionOrientedClientSocketBase&&) noexcept {}
    ~ConnectionOrientedClientSocketBase() override = default;

    // A peer that closed never ends the process with SIGPIPE: the failure is a result.
    virtual stl::ErrorE send(const unsigned char* data, unsigned long size, unsigned long& sent);
    // 70 (ConnectionClosed) with 0 bytes when the peer closed the connection.
    virtual stl::ErrorE receive(unsigned char* buffer, unsigned long size, unsigned long& received);

protected:
    ConnectionOrientedClientSocketBase& operator=(ConnectionOrientedClientSocketBase&&) noexcept { return *this; }
};

// Datagram transfer: one datagram per call, into or out of the caller's buffer.
class ConnectionlessClientSocketBase : public ClientSocketCommon {
public:
    ConnectionlessClientSocketBase() = default;
    ConnectionlessClientSocketBase(ConnectionlessClientSocketBase&&) noexcept {}
    ~ConnectionlessClientSocketBase() override = default;

    virtual stl::ErrorE sendTo(const NetworkAddress& destination, const unsigned char* data, unsigned long size,
                               unsigned long& sent);
    // The sender's address is written into `sender` (its valid mark is left alone). On a
    // non-blocking socket with nothing queued: 74 (OpWouldBlock), no log line.
    virtual stl::ErrorE receiveFrom(unsigned char* buffer, unsigned long size, NetworkAddress& sender,
                                    unsigned long& received);

protected:
    ConnectionlessClientSocketBase& operator=(ConnectionlessClientSocketBase&&) noexcept { return *this; }
};

class ConnectionOrientedClientSocket : public virtual ConnectionOrientedClientSocketBase, public SocketOpenerBase {
public:
    // Bound of a non-blocking connect's wait.
    static constexpr long kConnectTimeoutMs = 30000;

    ConnectionOrientedClientSocket();
    ConnectionOrientedClientSocket(ConnectionOrientedClientSocket&& other) noexcept;
    ConnectionOrientedClientSocket& operator=(ConnectionOrientedClientSocket&& other) noexcept;
    ~ConnectionOrientedClientSocket() override = default;

    stl::ErrorE connect(const IPv4& address, unsigned short port);
    stl::ErrorE connect(const IPv6& address, unsigned short port);
    // Stores the address as the socket's own first, so that error lines name it.
    stl::ErrorE connect(const NetworkAddress& address);
    // A literal address is connected directly; a name is resolved and its answers are tried in
    // the resolver's order until one connects.
    stl::ErrorE connect(const char* host, unsigned short port);

    virtual stl::ErrorE postConnectAction();

private:
    stl::ErrorE connectTo(const NetworkAddress& target);

    stl::timer::Countdown m_connectCountdown;
};

class ConnectionlessClientSocket : public virtual ConnectionlessClientSocketBase, public virtual SocketOpenerBase {
public:
    ConnectionlessClientSocket() = default;
    ConnectionlessClientSocket(ConnectionlessClientSocket&& other) noexcept;
    ConnectionlessClientSocket& operator=(ConnectionlessClientSocket&& other) noexcept;
    ~ConnectionlessClientSocket() override = default;
};

}  // namespace network
