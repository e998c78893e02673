// The root of every socket class: it owns the descriptor and offers what does not depend on the
// direction of the traffic (options, blocking mode, multicast membership, binding, addresses,
// readiness waits, shutdown and close, TCP statistics) and the one translation of system errors
// into result codes.
//
// Locking: none. A socket belongs to one thread at a time; the error number it reads and sets is
// the calling thread's own.
#pragma once

#include <cstdint>

#include "log/repeat_filter.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/network/address.h"
#include "stl/string.h"
#include "stl/timer.h"

namespace network {

// Communication type; 3 marks a socket that was not opened yet.
enum class ComTypeE : uint32_t {
    Stream = 0,
    Datagram = 1,
    Raw = 2,
    NotOpened = 3,
};
extern const int _typeLUT[3];  // SOCK_STREAM, SOCK_DGRAM, SOCK_RAW

// Protocol; 3 marks a socket that was not opened yet.
enum class IPProtoE : uint32_t {
    TCP = 0,
    UDP = 1,
    Raw = 2,
    NotOpened = 3,
};
extern const int _protoLUT[3];  // IPPROTO_TCP, IPPROTO_UDP, IPPROTO_RAW

enum class SockDirE : uint32_t {
    Read = 0,
    Write = 1,
    Both = 2,
};
extern const int _dirLUT[3];  // SHUT_RD, SHUT_WR, SHUT_RDWR

enum class SockEventE : uint32_t {
    Readable = 0,
    Writable = 1,
    ReadOrWrite = 2,
};

struct KeepAliveConfig {
    bool enabled = false;
    uint32_t idleSec = 0;      // idle seconds before the first probe
    uint32_t intervalSec = 0;  // seconds between probes
    uint32_t count = 0;        // unanswered probes before the connection is dropped
};

struct SocketStats {
    uint64_t bytesSent = 0;             // not counted by the socket layer; always 0
    uint64_t bytesReceived = 0;         // not counted by the socket layer; always 0
    uint32_t rttMs = 0;                 // smoothed round-trip time
    uint32_t sendCongestionWindow = 0;  // in segments
    bool connected = false;
};

class SocketBase {
public:
    enum class BoolE : uint32_t {
        ReuseAddress = 0,
        MulticastLoop = 1,
        NoDelay = 2,
        KeepAlive = 3,
    };
    enum class U8E : uint32_t {
        MulticastTTL = 0,
    };
    enum class U32E : uint32_t {
        SendBufferSize = 0,
        ReceiveBufferSize = 1,
        KeepAliveIdle = 2,      // seconds
        KeepAliveInterval = 3,  // seconds
        KeepAliveCount = 4,
    };
    // Text options; the base class supports none.
    enum class StringE : uint32_t {};

    // The operating system's descriptor; -1 when no socket is open. Handed from socket to socket
    // as a whole (an accepted connection arrives as a new container).
    struct SocketDataContainer {
        int fd = -1;
    };
    using SocketContainerT = stl::UniquePtr<SocketDataContainer>;

    // Direction bits of the open-directions mask, per SockDirE.
    static const uint8_t m_dirBitLUT[3];

    // Period of the two spare countdowns every socket carries.
    static constexpr long kSpareCountdownMs = 20000;

    SocketBase();
    // Adopts an open descriptor (an accepted connection): the socket is connected.
    explicit SocketBase(SocketContainerT&& container);
    SocketBase(SocketBase&& other) noexcept;
    // Closes the descriptor this socket held, then takes over the other's.
    SocketBase& operator=(SocketBase&& other) noexcept;
    SocketBase(const SocketBase&) = delete;
    SocketBase& operator=(const SocketBase&) = delete;
    // Shuts down and closes an open descriptor.
    virtual ~SocketBase();

    virtual stl::ErrorE preCloseAction();
    // Waits at most 10 ms for the descriptor to become readable.
    virtual stl::ErrorE readReady();
    virtual stl::ErrorE setString(StringE option, const stl::String& value);

    int fd() const;
    bool isOpen() const;
    bool connected() const { return m_connected; }
    bool isBlocking() const { return m_blocking; }
    IPVerE ipVersion() const { return m_ipVer; }
    ComTypeE comType() const { return m_comType; }
    IPProtoE protocol() const { return m_proto; }
    uint8_t openDirections() const { return m_openDirs; }
    const NetworkAddress& address() const { return m_address; }

    int getLastSysError() const { return m_lastSysError; }
    // Passes the log lines of system errors through `filter` (not owned; null, the default: each
    // goes out at error level): a repeat of the line before goes out at debug level. For a socket
    // whose caller retries a failing operation every few seconds; the caller ends a run of
    // failures with the filter's clear().
    void setErrorFilter(logging::RepeatFilter* filter) { m_errorFilter = filter; }
    // Records the calling thread's error number (or the given one) as the last system error and
    // logs it unless it is 0, EAGAIN or EINPROGRESS. `line` names the failing call site.
    void setSysError(const char* file, unsigned int line);
    void setSysError(const char* file, unsigned int line, int error);
    stl::ErrorE translateSysError() const;

    stl::ErrorE setBool(BoolE option, bool value);
    stl::ErrorE setU8(U8E option, unsigned char value);
    stl::ErrorE setU32(U32E option, unsigned int value);
    stl::ErrorE setKeepAlive(const KeepAliveConfig& config);

    // true: blocking, false: non-blocking.
    stl::ErrorE blocking(bool on);

    stl::ErrorE joinMulticast(IPv4 group);
    stl::ErrorE joinMulticast(IPv6 group);

    stl::ErrorE bind(const NetworkAddress& address);
    stl::ErrorE getPeerName(NetworkAddress& out);
    stl::ErrorE getSockName(NetworkAddress& out);

    // Polls once, at most 10 ms.
    stl::ErrorE waitFor(SockEventE event);
    // Polls once, at most 1 ms; `ready` tells whether the event is there.
    stl::ErrorE is(SockEventE event, bool& ready);
    stl::ErrorE select();
    stl::ErrorE poll();

    stl::ErrorE shutdown(SockDirE direction);
    stl::ErrorE close();

    stl::ErrorE getStats(SocketStats& out) const;

protected:
    // Closes an open descriptor as the destructor does: both directions shut down, then closed.
    void releaseDescriptor();
    // Marks the start of a record-and-translate: records the thread's error at `line` and
    // returns its translation.
    stl::ErrorE recordAndTranslate(unsigned int line);

    SocketContainerT m_container;
    IPVerE m_ipVer = IPVerE::Unspecified;
    ComTypeE m_comType = ComTypeE::NotOpened;
    IPProtoE m_proto = IPProtoE::NotOpened;
    uint8_t m_openDirs = 0;
    int m_lastSysError = 0;
    NetworkAddress m_address;
    stl::timer::Countdown m_spareCountdown1;
    stl::timer::Countdown m_spareCountdown2;
    bool m_blocking = true;
    bool m_connected = false;
    logging::RepeatFilter* m_errorFilter = nullptr;

private:
    void takeFieldsFrom(SocketBase& other);
};

// The mix-in that creates the operating system's socket.
class SocketOpenerBase : public virtual SocketBase {
public:
    SocketOpenerBase() = default;
    explicit SocketOpenerBase(SocketContainerT&& container);
    SocketOpenerBase(SocketOpenerBase&& other) noexcept;
    SocketOpenerBase& operator=(SocketOpenerBase&& other) noexcept;
    // Takes over an accepted descriptor, closing the one held before.
    SocketOpenerBase& operator=(SocketContainerT&& container);
    ~SocketOpenerBase() override = default;

    // Creates the descriptor (closing an open one first), then runs postOpenAction.
    stl::ErrorE open(IPVerE version, ComTypeE type, IPProtoE protocol);
    virtual stl::ErrorE postOpenAction();
};

}  // namespace network
