#include "stl/network/tcp_server.h"

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/string_utils.h"
#include "stl/thread.h"

namespace network {

ServerSocket& TCPServer::endpoint()
{
    stl::_Assert(m_endpoint != nullptr, "tcp_server", __LINE__);
    return *m_endpoint;
}

stl::ErrorE TCPServer::begin(const NetworkAddress& address)
{
    ServerSocket& socket = endpoint();
    LOG_INFO("Opening TCP socket: {}", stl::string::toString(address.getIPVer()));
    stl::ErrorE result = socket.open(address.getIPVer(), ComTypeE::Stream, IPProtoE::TCP);
    LOG_INFO("Starting TCP server ->");
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Could not open socket {{{}}}", stl::string::toString(result));
        return result;
    }
    result = socket.setBool(SocketBase::BoolE::ReuseAddress, true);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Could not set socket option {{{}}}", stl::string::toString(result));
        return result;
    }
    LOG_INFO("Binding address ..");
    result = socket.bind(address);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Could not bind address {} {{{}}}", stl::string::toString(address), stl::string::toString(result));
        return result;
    }
    LOG_INFO("Opening server socket for listening ..");
    result = socket.listen(kBacklog);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Could not enable listening on socket {{{}}}", stl::string::toString(result));
        return result;
    }
    LOG_INFO("TCP server ready!");
    return stl::ErrorE::Ok;
}

stl::ErrorE TCPServer::update()
{
    ServerSocket& socket = endpoint();
    bool ready = false;
    stl::ErrorE result = socket.is(SockEventE::Readable, ready);
    if (result == stl::ErrorE::OpWouldBlock) {
        return stl::ErrorE::Ok;
    }
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Accept failed {{{}:{}}}", stl::string::toString(result), socket.getLastSysError());
        stl::thread::sleepFor(kFailurePauseMs);
        return stl::ErrorE::Ok;
    }
    if (!ready) {
        return stl::ErrorE::Ok;  // an interrupted poll
    }
    stl::UniquePtr<Session> session;
    result = socket.accept(session);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("Client {} accepted!", stl::string::toString(session->remoteAddress()));
        handleConnection(std::move(*session));
    } else if (result != stl::ErrorE::OpWouldBlock) {
        LOG_ERROR("Accept failed {{{}:{}}}", stl::string::toString(result), socket.getLastSysError());
        stl::thread::sleepFor(kFailurePauseMs);
    }
    // A session that was not taken over closes its socket here.
    return stl::ErrorE::Ok;
}

stl::ErrorE TCPServer::end()
{
    endpoint();
    return stl::ErrorE::Ok;
}

void TCPServer::handleConnection(Session&&)
{
    stl::_Assert(false, "tcp_server", __LINE__, "TCPServer::handleConnection must be overridden");
}

}  // namespace network
