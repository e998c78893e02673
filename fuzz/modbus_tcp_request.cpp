// Requests of a Modbus TCP master as the station's server answers them: the bytes arrive on a
// connected socket, and the server serves them as an accepted connection (frame check, answer from
// the register tables, the writes applied as a power limit and authorization flags), until the
// master's side is closed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "zarn/modbus/modbus_tcp_service.h"

namespace {

// Larger inputs say nothing new; the socket's buffer takes them and the replies whole.
constexpr size_t kMaxInput = 4096;
// A request takes at least its 7-byte header and a function code.
constexpr size_t kMaxPasses = kMaxInput / 8 + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)zarn::fuzz::kLogsSilenced;
    if (size > kMaxInput) {
        return 0;
    }
    int sockets[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return 0;
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::write(sockets[0], data + sent, size - sent);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    // The master has said everything: the server sees the end after the last request.
    ::shutdown(sockets[0], SHUT_WR);
    zarn::modbus::ModbusTCPService::serveConnection(sockets[1], kMaxPasses);
    ::close(sockets[0]);
    ::close(sockets[1]);
    return 0;
}
