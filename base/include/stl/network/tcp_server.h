// A small TCP server loop over one listening socket that its owner provides: `begin` opens,
// binds and listens, each `update` takes at most one pending connection and hands it to
// `handleConnection`, `end` closes nothing (the endpoint belongs to the owner).
//
// Locking: none. `update` and `handleConnection` run on the owner's loop thread; a server that
// serves several connections at once passes each session to another thread itself.
#pragma once

#include "stl/error.h"
#include "stl/network/address.h"
#include "stl/network/server_socket.h"

namespace network {

class TCPServer {
public:
    // Backlog of the listening socket.
    static constexpr unsigned long kBacklog = 4096;
    // Pause after a failed accept, so that a persistent error does not spin the owner's loop.
    static constexpr long kFailurePauseMs = 10;

    TCPServer() = default;
    virtual ~TCPServer() = default;
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    void setEndpoint(ServerSocket& endpoint) { m_endpoint = &endpoint; }

    stl::ErrorE begin(const NetworkAddress& address);
    // Waits at most 1 ms for a pending connection; always returns Ok.
    stl::ErrorE update();
    stl::ErrorE end();

    // Takes over an accepted session. A server must override it.
    virtual void handleConnection(Session&& session);

private:
    ServerSocket& endpoint();

    ServerSocket* m_endpoint = nullptr;  // not owned
};

}  // namespace network
