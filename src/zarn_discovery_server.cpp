#include "zarn_discovery_server.h"

#include <exception>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "log/logging.h"
#include "stl/network/server_socket.h"
#include "zarn/coordination/discovery_frame.h"
#include "zarn/zarn_device.h"

namespace discovery = zarn::coordination::discovery;

namespace {

constexpr int kWaitSliceMs = 50;
constexpr int kWaitSlices = 10;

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

ZARNDiscoveryServer::ZARNDiscoveryServer() : Runnable(stl::String("Discovery-Server")), m_lock("DiscoveryServer")
{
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
        {
            stl::LockGuard<stl::Mutex> guard(m_lock);
            m_results.clear();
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
        LOG_WARN("Discovery: CRC mismatch from {}:{} (expected 0x{:08X}, got 0x{:08X}), dropping packet", ip, port,
                 check.trailerCrc, check.computedCrc);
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
            LOG_WARN("Discovery: No serial number in payload");
            return;
        }
        const OwnGroups own = _ownGroups();
        if (own.energy_group_id != 0 && own.energy_group_id != payload.energy_group_id) {
            LOG_WARN("Discovery: Rejecting device {} with energy_group_id {} (ours: {})", payload.serial_number,
                     payload.energy_group_id, own.energy_group_id);
            return;
        }
        if (own.topological_group_id != 0 && own.topological_group_id != payload.topological_group_id) {
            LOG_WARN("Discovery: Rejecting device {} with topological_group_id {} (ours: {})", payload.serial_number,
                     payload.topological_group_id, own.topological_group_id);
            return;
        }
        {
            stl::LockGuard<stl::Mutex> guard(m_lock);
            auto it = m_results.find(payload.serial_number);
            if (it == m_results.end()) {
                if (m_results.size() >= MAX_DISCOVERED_DEVICES) {
                    LOG_WARN("Discovery: Reached max device limit ({}), rejecting new device {}",
                             MAX_DISCOVERED_DEVICES, payload.serial_number);
                    return;
                }
                it = m_results.emplace(payload.serial_number, DiscoveryResult()).first;
                it->second.serial_number = payload.serial_number;
            }
            DiscoveryResult& entry = it->second;
            entry.address = sender;
            entry.state = payload.state;
            entry.name = payload.name;
            entry.topological_group_id = payload.topological_group_id;
            entry.energy_group_id = payload.energy_group_id;
            entry.last_seen = now;
        }
        m_messagesReceived.fetch_add(1);
        LOG_INFO("Discovery: Added/updated device {} at {}:{}", payload.serial_number, ip, port);
    } catch (const nlohmann::json::exception& error) {
        LOG_WARN("Discovery: JSON parse error: {}", error.what());
    } catch (...) {
        LOG_WARN("Discovery: Unknown error parsing payload");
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

void ZARNDiscoveryServer::_workerInternal(const stl::RunnableBase::Params& params)
{
    network::ConnectionlessServerSocket socket;
    try {
        LOG_DEBUG("Opening discovery server socket ..");
        stl::ErrorE rc = socket.open(network::IPVerE::IPv4, network::ComTypeE::Datagram, network::IPProtoE::UDP);
        if (rc != stl::ErrorE::Ok || !socket.isOpen()) {
            LOG_CRITICAL("Discovery server socket setup failed: {}", stlErrorToString(rc));
            socket.close();
            return;
        }
        LOG_DEBUG("Configuring discovery server socket ..");
        socket.setU8(network::SocketBase::U8E::MulticastTTL, 1);
        socket.setBool(network::SocketBase::BoolE::MulticastLoop, true);
        socket.setBool(network::SocketBase::BoolE::ReuseAddress, true);
        LOG_DEBUG("Binding discovery server socket ..");
        rc = socket.bind(network::NetworkAddress("0.0.0.0", discovery::kPort));
        if (rc != stl::ErrorE::Ok) {
            LOG_CRITICAL("Discovery server socket setup failed: {}", stlErrorToString(rc));
            socket.close();
            return;
        }
        LOG_INFO("Discovery server listening on {}:{}", discovery::kMulticastGroup, discovery::kPort);
        LOG_DEBUG("Joining discovery multicast group ..");
        rc = socket.joinMulticast(network::IPv4(discovery::kMulticastGroup));
        if (rc != stl::ErrorE::Ok) {
            LOG_CRITICAL("Discovery server socket setup failed: {}", stlErrorToString(rc));
            socket.close();
            return;
        }
        socket.blocking(false);
        const timeval timeout{0, 200000};
        if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
            LOG_WARN("Failed to set socket receive timeout, shutdown may be slow");
        }
    } catch (const std::exception& error) {
        LOG_CRITICAL("Discovery server socket setup failed: {}", error.what());
        socket.close();
        return;
    } catch (...) {
        LOG_CRITICAL("Discovery server socket setup failed with unknown exception");
        socket.close();
        return;
    }

    std::vector<uint8_t> buffer(discovery::kMaxDatagramSize);
    LOG_INFO("Discovery server started.");
    while (!_stopRequested(params)) {
        network::NetworkAddress sender;
        unsigned long received = 0;
        socket.receiveFrom(buffer.data(), buffer.size(), sender, received);
        if (received == 0) {
            // Nothing waiting: sleep on the socket itself in short slices, so a frame is read as
            // soon as it arrives and a stop is seen within one slice.
            for (int slice = 0; slice < kWaitSlices && !_stopRequested(params); ++slice) {
                pollfd p{socket.fd(), POLLIN, 0};
                if (::poll(&p, 1, kWaitSliceMs) > 0) {
                    break;
                }
            }
            continue;
        }
        handleDatagram(buffer.data(), received, sender);
    }
    LOG_WARN("Discovery server stopped");
    socket.close();
}
