#include "zarn_discovery_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/logging.h"
#include "stl/network/server_socket.h"
#include "zarn/coordination/discovery_frame.h"
#include "zarn/zarn_device.h"

namespace discovery = zarn::coordination::discovery;

namespace {

constexpr int kRetryMs = 3000;            // a failed set-up or join is tried again this often
constexpr int kIdleWaitMs = 60000;        // bound of one wait while nothing is due
constexpr int kNoNetlinkCheckMs = 30000;  // membership check period when netlink cannot be opened
constexpr int kNoWakeEventWaitMs = 200;   // wait bound when the stop event could not be made
constexpr int kReadsPerWake = 64;         // datagrams read before the stop flag is looked at again

std::string errnoText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// A route netlink socket that becomes readable when an interface, an IPv4 address or an IPv4
// route changes; -1 when it cannot be opened.
int openRouteEvents()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Reads every pending message of a non-blocking socket or event; their content does not matter.
void drain(int fd)
{
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Joins the discovery group on the interface the routing table picks; "already a member" counts
// as joined. Empty on success, else the error text.
std::string joinGroup(int fd, bool& newlyJoined)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = network::IPv4(discovery::kMulticastGroup).netAddr();
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    newlyJoined = false;
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0) {
        newlyJoined = true;
        return std::string();
    }
    return errno == EADDRINUSE ? std::string() : errnoText("cannot join multicast group", errno);
}

}  // namespace

DiscoveryResult::DiscoveryResult() : last_seen(stl::time::getUTCTimestamp())
{
}

bool DiscoveryResult::isExpired() const
{
    return stl::time::getUTCTimestamp().value() - last_seen.value() > ZARNDiscoveryServer::kExpiryMs;
}

ZARNDiscoveryServer& ZARNDiscoveryServer::instance()
{
    static ZARNDiscoveryServer s_instance;
    return s_instance;
}

ZARNDiscoveryServer::ZARNDiscoveryServer()
    : Runnable(stl::String("Discovery-Server")),
      m_lock("DiscoveryServer"),
      m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

ZARNDiscoveryServer::~ZARNDiscoveryServer()
{
    stop();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

std::string ZARNDiscoveryServer::lastError() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_lastError;
}

void ZARNDiscoveryServer::_setLastError(const std::string& text)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_lastError = text;
    }
    if (text.empty() || text == m_loggedError) {
        return;
    }
    m_loggedError = text;
    LOG_WARN("Discovery server {} - retrying every {} s", text, kRetryMs / 1000);
}

bool ZARNDiscoveryServer::start()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    try {
        if (running()) {
            return false;
        }
        // A worker that ended on its own (socket set-up) is joined before the next start.
        Runnable::stop();
        m_messagesReceived.store(0);
        m_stop.store(false);
        if (m_wakeFd >= 0) {
            drain(m_wakeFd);
        }
        {
            stl::LockGuard<stl::Mutex> guard(m_lock);
            m_results.clear();
            m_lastError.clear();
        }
        return Runnable::start(&ZARNDiscoveryServer::worker, this);
    } catch (...) {
        LOG_CRITICAL("Discovery server error [{}] Unknown exception", "start");
        return false;
    }
}

void ZARNDiscoveryServer::stop()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    try {
        m_stop.store(true);
        if (m_wakeFd >= 0) {
            const uint64_t one = 1;
            (void)!::write(m_wakeFd, &one, sizeof one);
        }
        Runnable::stop();
    } catch (...) {
        LOG_CRITICAL("Discovery server error [{}] Unknown exception", "stop");
    }
}

void ZARNDiscoveryServer::setOwnGroupsSource(stl::Function<OwnGroups()> source)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_ownGroupsSource = std::move(source);
}

ZARNDiscoveryServer::OwnGroups ZARNDiscoveryServer::_ownGroups() const
{
    stl::Function<OwnGroups()> source;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        source = m_ownGroupsSource;
    }
    if (source) {
        return source();
    }
    const zarn::DeviceGroupConfig group = zarn::DeviceManager::instance().groupConfig();
    return OwnGroups{group.energy_group_id.get(), group.topological_group_id.get()};
}

nlohmann::json ZARNDiscoveryServer::getSerializedResult() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    nlohmann::json list = nlohmann::json::array();
    unsigned int id = 1;
    for (const auto& [serial, entry] : m_results) {
        list.push_back({{"id", id++},
                        {"serial_number", serial},
                        {"name", entry.name},
                        {"ip", std::string(entry.address.getIPStr().c_str())},
                        {"state", entry.state.empty() ? std::string("unknown") : entry.state},
                        {"topological_group_id", entry.topological_group_id},
                        {"energy_group_id", entry.energy_group_id},
                        {"last_seen", entry.last_seen.value()},
                        {"online", !entry.isExpired()}});
    }
    return list;
}

void ZARNDiscoveryServer::clearResults()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_results.clear();
    m_messagesReceived.store(0);
}

bool ZARNDiscoveryServer::removeDevice(const std::string& serialNumber)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_results.erase(serialNumber) > 0;
}

size_t ZARNDiscoveryServer::getOnlineCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    size_t online = 0;
    for (const auto& entry : m_results) {
        if (!entry.second.isExpired()) {
            ++online;
        }
    }
    return online;
}

size_t ZARNDiscoveryServer::getDeviceCount() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_results.size();
}

size_t ZARNDiscoveryServer::rateTableSize() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_rateLimit.size();
}

bool ZARNDiscoveryServer::_passRateLimitLocked(const std::string& ip, stl::time::Millis now)
{
    const auto it = m_rateLimit.find(ip);
    if (it != m_rateLimit.end()) {
        if (now.value() - it->second.value() <= kRateLimitMs) {
            return false;
        }
        it->second = now;
        return true;
    }
    if (m_rateLimit.size() >= kRateTableSweepSize) {
        // Senders outside the window no longer limit anything: forget them, so a flood of
        // addresses cannot grow the table without bound.
        for (auto old = m_rateLimit.begin(); old != m_rateLimit.end();) {
            old = now.value() - old->second.value() > kRateLimitMs ? m_rateLimit.erase(old) : std::next(old);
        }
    }
    m_rateLimit.emplace(ip, now);
    return true;
}

void ZARNDiscoveryServer::handleDatagram(const uint8_t* data, size_t size, const network::NetworkAddress& sender)
{
    const std::string ip = sender.getIPStr().c_str();
    const unsigned short port = sender.getPort();
    LOG_INFO("Discovery server received {} bytes from {}:{}", size, ip, port);

    const discovery::FrameCheck check = discovery::checkFrame(data, size);
    if (check.result == discovery::FrameCheckE::TooShort || check.result == discovery::FrameCheckE::LengthTooLarge) {
        return;
    }
    if (check.result == discovery::FrameCheckE::CrcMismatch) {
        m_refusals.note(ip, [&] {
            return fmt::format("Discovery: CRC mismatch from {}:{} (expected 0x{:08X}, got 0x{:08X}), dropping packet",
                               ip, port, check.trailerCrc, check.computedCrc);
        });
        return;
    }
    const stl::time::Millis now = stl::time::getUTCTimestamp();
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (!_passRateLimitLocked(ip, now)) {
            LOG_DEBUG("Discovery: Rate-limited packet from {}", ip);
            return;
        }
    }
    try {
        discovery::DiscoveryPayload payload;
        if (!discovery::readPayload(data + discovery::kPayloadOffset, check.length, payload)) {
            m_refusals.note(ip, "Discovery: No serial number in payload");
            return;
        }
        if (payload.serial_number.empty()) {
            // A station without an identity yet (no device certificate) announces an empty serial
            // number, and hears its own frames too; the table is keyed by it, so such a frame is
            // dropped, but it is no fault of the frame.
            LOG_DEBUG("Discovery: Empty serial number in payload from {}:{}, dropping", ip, port);
            return;
        }
        const OwnGroups own = _ownGroups();
        if (own.energy_group_id != 0 && own.energy_group_id != payload.energy_group_id) {
            m_refusals.note(ip, [&] {
                return fmt::format("Discovery: Rejecting device {} with energy_group_id {} (ours: {})",
                                   payload.serial_number, payload.energy_group_id, own.energy_group_id);
            });
            return;
        }
        if (own.topological_group_id != 0 && own.topological_group_id != payload.topological_group_id) {
            m_refusals.note(ip, [&] {
                return fmt::format("Discovery: Rejecting device {} with topological_group_id {} (ours: {})",
                                   payload.serial_number, payload.topological_group_id, own.topological_group_id);
            });
            return;
        }
        bool full = false;
        {
            stl::LockGuard<stl::Mutex> guard(m_lock);
            auto it = m_results.find(payload.serial_number);
            if (it == m_results.end()) {
                full = m_results.size() >= MAX_DISCOVERED_DEVICES;
                if (!full) {
                    it = m_results.emplace(payload.serial_number, DiscoveryResult()).first;
                    it->second.serial_number = payload.serial_number;
                }
            }
            if (!full) {
                DiscoveryResult& entry = it->second;
                entry.address = sender;
                entry.state = payload.state;
                entry.name = payload.name;
                entry.topological_group_id = payload.topological_group_id;
                entry.energy_group_id = payload.energy_group_id;
                entry.last_seen = now;
            }
        }
        if (full) {
            m_refusals.note(ip, [&] {
                return fmt::format("Discovery: Reached max device limit ({}), rejecting new device {}",
                                   MAX_DISCOVERED_DEVICES, payload.serial_number);
            });
            return;
        }
        m_messagesReceived.fetch_add(1);
        LOG_INFO("Discovery: Added/updated device {} at {}:{}", payload.serial_number, ip, port);
    } catch (const nlohmann::json::exception& error) {
        m_refusals.note(ip, [&error] { return std::string("Discovery: JSON parse error: ") + error.what(); });
    } catch (...) {
        m_refusals.note(ip, "Discovery: Unknown error parsing payload");
    }
}

void ZARNDiscoveryServer::worker(const stl::RunnableBase::Params* params, ZARNDiscoveryServer* server)
{
    server->_workerInternal(*params);
}

bool ZARNDiscoveryServer::_stopRequested(const stl::RunnableBase::Params& params) const
{
    return m_stop.load() || params.stopRequested.load();
}

namespace {

// The worker's UDP socket: opened, bound to the discovery port and in the group once joined.
class DiscoverySocket {
public:
    ~DiscoverySocket()
    {
        if (m_socket.isOpen()) {
            m_socket.close();
        }
    }

    bool isBound() const { return m_bound; }
    bool isJoined() const { return m_joined; }
    int fd() { return m_socket.fd(); }
    network::ConnectionlessServerSocket& socket() { return m_socket; }

    // Opens and binds the socket when it is not yet; empty on success, else the error text.
    std::string bind()
    {
        if (m_bound) {
            return std::string();
        }
        // Closing a socket that was never opened fails on its descriptor (and says so): only
        // one left open by an earlier try is closed first.
        if (m_socket.isOpen()) {
            m_socket.close();
        }
        const stl::ErrorE rc =
            m_socket.open(network::IPVerE::IPv4, network::ComTypeE::Datagram, network::IPProtoE::UDP);
        if (rc != stl::ErrorE::Ok || !m_socket.isOpen()) {
            return std::string("socket setup failed: ") + stlErrorToString(rc);
        }
        m_socket.setU8(network::SocketBase::U8E::MulticastTTL, 1);
        m_socket.setBool(network::SocketBase::BoolE::MulticastLoop, true);
        m_socket.setBool(network::SocketBase::BoolE::ReuseAddress, true);
        m_socket.blocking(false);
        const network::NetworkAddress local("0.0.0.0", discovery::kPort);
        if (::bind(m_socket.fd(), local.sockAddr(), local.size()) != 0) {
            const std::string text = errnoText("socket setup failed", errno);
            m_socket.close();
            return text;
        }
        m_bound = true;
        LOG_INFO("Discovery server listening on {}:{}", discovery::kMulticastGroup, discovery::kPort);
        return std::string();
    }

    // Joins the group (again); empty on success, else the error text.
    std::string join()
    {
        bool newlyJoined = false;
        const std::string error = joinGroup(m_socket.fd(), newlyJoined);
        m_joined = error.empty();
        if (newlyJoined) {
            LOG_INFO("Discovery server joined multicast group {}", discovery::kMulticastGroup);
        }
        return error;
    }

private:
    network::ConnectionlessServerSocket m_socket;
    bool m_bound = false;
    bool m_joined = false;
};

}  // namespace

void ZARNDiscoveryServer::_workerInternal(const stl::RunnableBase::Params& params)
{
    DiscoverySocket socket;
    const int routeEvents = openRouteEvents();
    if (routeEvents < 0) {
        LOG_WARN("Discovery server cannot watch network changes ({}), checking the group every {} s",
                 std::strerror(errno), kNoNetlinkCheckMs / 1000);
    }
    std::vector<uint8_t> buffer(discovery::kMaxDatagramSize);
    bool checkDue = true;
    LOG_INFO("Discovery server started.");
    while (!_stopRequested(params)) {
        if (checkDue) {
            checkDue = false;
            try {
                std::string error = socket.bind();
                if (error.empty()) {
                    error = socket.join();
                }
                _setLastError(error);
            } catch (const std::exception& error) {
                _setLastError(std::string("socket setup failed: ") + error.what());
            }
        }
        pollfd fds[3] = {
            {m_wakeFd, POLLIN, 0}, {routeEvents, POLLIN, 0}, {socket.isBound() ? socket.fd() : -1, POLLIN, 0}};
        int timeoutMs = kIdleWaitMs;
        if (!socket.isJoined()) {
            timeoutMs = kRetryMs;
        } else if (routeEvents < 0) {
            timeoutMs = kNoNetlinkCheckMs;
        }
        if (m_wakeFd < 0) {
            timeoutMs = std::min(timeoutMs, kNoWakeEventWaitMs);
        }
        const int ready = ::poll(fds, 3, timeoutMs);
        m_refusals.flushDue();  // the counts of the minutes that have ended (cheap: once a second)
        if (ready < 0) {
            continue;  // a signal: the loop's checks run again
        }
        if (ready == 0) {
            // Nothing arrived in the wait: a failed set-up or join is due again (the idle bound
            // with the group joined only re-checks the membership, which changes nothing).
            checkDue = !socket.isJoined() || routeEvents < 0;
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            drain(routeEvents);
            // An address or interface that came back: the join is tried again at once.
            checkDue = true;
        }
        if ((fds[2].revents & POLLIN) != 0) {
            for (int n = 0; n < kReadsPerWake && !_stopRequested(params); ++n) {
                network::NetworkAddress sender;
                unsigned long received = 0;
                const stl::ErrorE rc = socket.socket().receiveFrom(buffer.data(), buffer.size(), sender, received);
                if (rc != stl::ErrorE::Ok || received == 0) {
                    break;
                }
                handleDatagram(buffer.data(), received, sender);
            }
        }
    }
    if (routeEvents >= 0) {
        ::close(routeEvents);
    }
    LOG_WARN("Discovery server stopped");
}
