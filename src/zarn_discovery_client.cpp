#include "zarn_discovery_client.h"

#include <chrono>
#include <exception>
#include <string>

#include "log/logging.h"
#include "stl/network/client_socket.h"
#include "zarn/coordination/discovery_frame.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_device_info.h"

namespace discovery = zarn::coordination::discovery;

namespace {

constexpr uint32_t kFlagUp = 1;
constexpr uint32_t kFlagLoopback = 8;
constexpr long kSendLimitMs = 1000;

std::string ipv4Text(const network::NetworkAddress& address)
{
    if (address.getIPVer() != network::IPVerE::IPv4) {
        return "0.0.0.0";
    }
    return address.getIPStr().c_str();
}

}  // namespace

ZARNDiscoveryClient& ZARNDiscoveryClient::instance()
{
    static ZARNDiscoveryClient s_instance;
    return s_instance;
}

ZARNDiscoveryClient::ZARNDiscoveryClient()
    : Runnable(stl::String("Discovery-Client")), m_announce(stl::time::Sec(5)), m_sourceLock("DiscoveryClient")
{
}

bool ZARNDiscoveryClient::start(stl::timer::Countdown announce)
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    try {
        if (running()) {
            return false;
        }
        // A worker that ended on its own (socket set-up) is joined before the next start.
        Runnable::stop();
        m_announce = announce;
        m_periodNs.store(announce.period().count());
        m_messagesSent.store(0);
        m_stop.store(false);
        return Runnable::start(&ZARNDiscoveryClient::worker, this);
    } catch (...) {
        LOG_CRITICAL("Discovery client error [{}] Unknown exception", "start");
        return false;
    }
}

void ZARNDiscoveryClient::stop()
{
    stl::LockGuard<stl::Mutex> control(m_controlLock);
    try {
        {
            std::lock_guard<std::mutex> wake(m_wakeLock);
            m_stop.store(true);
        }
        m_wake.notify_all();
        Runnable::stop();
    } catch (...) {
        LOG_CRITICAL("Discovery client error [{}] Unknown exception", "stop");
    }
}

void ZARNDiscoveryClient::setPayloadSource(stl::Function<nlohmann::json()> source)
{
    stl::LockGuard<stl::Mutex> guard(m_sourceLock);
    m_payloadSource = std::move(source);
}

nlohmann::json ZARNDiscoveryClient::networkArray(const std::vector<network::InterfaceInfo>& interfaces)
{
    nlohmann::json list = nlohmann::json::array();
    for (const network::InterfaceInfo& entry : interfaces) {
        const char* name = entry.name.c_str();
        if ((entry.flags & kFlagLoopback) != 0) {
            LOG_DEBUG("Discovery: Skipping loopback interface {}", name);
            continue;
        }
        if ((entry.flags & kFlagUp) == 0) {
            LOG_DEBUG("Discovery: Skipping interface {} (not up)", name);
            continue;
        }
        const std::string ip = ipv4Text(entry.address);
        if (ip == "0.0.0.0" || ip.rfind("169.254.", 0) == 0) {
            LOG_DEBUG("Discovery: Skipping interface {} with invalid IP {}", name, ip);
            continue;
        }
        LOG_DEBUG("Discovery: Adding interface {} with IP {}", name, ip);
        list.push_back({{"name", name},
                        {"ip", ip},
                        {"netmask", ipv4Text(entry.netmask)},
                        {"broadcast", ipv4Text(entry.broadcast)},
                        {"flags", entry.flags}});
    }
    LOG_DEBUG("Discovery: Network array has {} entries", list.size());
    return list;
}

nlohmann::json ZARNDiscoveryClient::buildPayload(const zarn::DeviceGet& device, const zarn::DeviceGroupConfig& group,
                                                 const stl::Optional<std::vector<network::InterfaceInfo>>& interfaces)
{
    nlohmann::json payload = nlohmann::json::object();
    payload["device"] = device.info.serialize();
    payload["status"] = device.status.serialize();
    payload["config"] = device.config.serialize();
    payload["group"] = group.serialize();
    if (interfaces.hasValue()) {
        LOG_DEBUG("Discovery: Found {} network interfaces", interfaces.value().size());
        payload["network"] = networkArray(interfaces.value());
    } else {
        payload["network"] = nlohmann::json::array();
    }
    return payload;
}

std::vector<uint8_t> ZARNDiscoveryClient::buildFrame(nlohmann::json payload)
{
    constexpr size_t kMaxPayload = discovery::kMaxDatagramSize - discovery::kMinFrameSize;
    std::string text = discovery::payloadText(payload);
    if (text.size() <= kMaxPayload) {
        return discovery::encodeFrame(text);
    }
    const size_t fullSize = text.size();
    // The station name is all the server reads of the configuration.
    auto config = payload.find("config");
    if (config != payload.end() && config->is_object()) {
        const auto name = config->find("custom_name");
        *config = name == config->end() ? nlohmann::json::object() : nlohmann::json{{"custom_name", *name}};
        text = discovery::payloadText(payload);
    }
    auto network = payload.find("network");
    while (text.size() > kMaxPayload && network != payload.end() && network->is_array() && !network->empty()) {
        network->erase(network->size() - 1);
        text = discovery::payloadText(payload);
    }
    LOG_WARN("Discovery: payload of {} bytes cut to {} bytes to fit one frame", fullSize, text.size());
    return discovery::encodeFrame(text);
}

nlohmann::json ZARNDiscoveryClient::_payload() const
{
    stl::Function<nlohmann::json()> source;
    {
        stl::LockGuard<stl::Mutex> guard(m_sourceLock);
        source = m_payloadSource;
    }
    if (source) {
        return source();
    }
    zarn::DeviceManager& manager = zarn::DeviceManager::instance();
    stl::Optional<std::vector<network::InterfaceInfo>> interfaces;
    if (network::getInterfaceAddrs(interfaces) != stl::ErrorE::Ok) {
        LOG_WARN("Cannot get network interfaces");
        interfaces.reset();
    }
    return buildPayload(manager.deviceGet(), manager.groupConfig(), interfaces);
}

void ZARNDiscoveryClient::worker(const stl::RunnableBase::Params* params, ZARNDiscoveryClient* client)
{
    client->_workerInternal(*params);
}

bool ZARNDiscoveryClient::_stopRequested(const stl::RunnableBase::Params& params) const
{
    return m_stop.load() || params.stopRequested.load();
}

void ZARNDiscoveryClient::_workerInternal(const stl::RunnableBase::Params& params)
{
    // Runs of failed sends, per target and of every target at once; declared before the socket,
    // which refers to them until it is gone.
    logging::RepeatFilter sendFailures[2];
    logging::RepeatFilter noTarget;
    network::ConnectionlessClientSocket socket;
    try {
        LOG_DEBUG("Opening discovery client socket ..");
        const stl::ErrorE rc = socket.open(network::IPVerE::IPv4, network::ComTypeE::Datagram, network::IPProtoE::UDP);
        if (rc != stl::ErrorE::Ok || !socket.isOpen()) {
            LOG_CRITICAL("Discovery client socket setup failed: {}", stlErrorToString(rc));
            socket.close();
            return;
        }
        LOG_DEBUG("Configuring discovery client socket ..");
        socket.setU8(network::SocketBase::U8E::MulticastTTL, 1);
        socket.setBool(network::SocketBase::BoolE::MulticastLoop, true);
        socket.blocking(false);
        LOG_INFO("Discovery client socket initialized successfully");
    } catch (const std::exception& error) {
        LOG_CRITICAL("Discovery client socket setup failed: {}", error.what());
        socket.close();
        return;
    } catch (...) {
        LOG_CRITICAL("Discovery client socket setup failed with unknown exception");
        socket.close();
        return;
    }
    m_announce.reset();
    LOG_INFO("Discovery client started, sending to {}:{}", discovery::kMulticastGroup, discovery::kPort);
    if (!discovery::carriesSerialNumber(_payload())) {
        // Every discovery server, this station's own too, drops a frame without one. Said once, at
        // info level: a station without identity (a development machine) is otherwise healthy.
        LOG_INFO("Discovery client: this station has no serial number, so no station can discover it");
    }

    const network::NetworkAddress targets[] = {network::NetworkAddress(discovery::kMulticastGroup, discovery::kPort),
                                               network::NetworkAddress("127.0.0.1", discovery::kPort)};
    const char* const tags[] = {"multicast", "localhost"};
    while (!_stopRequested(params)) {
        m_announce.check();
        if (!m_announce.expired()) {
            // Asleep until the next frame is due (a millisecond past it, so that the countdown
            // has run out when checked) or a stop.
            const std::chrono::nanoseconds left(m_announce.remaining().count());
            std::unique_lock<std::mutex> wake(m_wakeLock);
            m_wake.wait_for(wake, left + std::chrono::milliseconds(1), [&] { return _stopRequested(params); });
            continue;
        }
        LOG_INFO("Sending discovery message");
        const std::vector<uint8_t> frame = buildFrame(_payload());
        bool anySent = false;
        for (size_t t = 0; t < 2; ++t) {
            // Without a route (a cable out) each frame fails alike: once per run in the log.
            socket.setErrorFilter(&sendFailures[t]);
            stl::timer::Countdown limit{stl::time::Millis(kSendLimitMs)};
            limit.reset();
            size_t offset = 0;
            bool failed = false;
            while (offset < frame.size() && !failed) {
                limit.check();
                if (!limit.active() || _stopRequested(params)) {
                    failed = true;
                    break;
                }
                unsigned long sent = 0;
                const stl::ErrorE rc = socket.sendTo(targets[t], frame.data() + offset, frame.size() - offset, sent);
                if (rc != stl::ErrorE::Ok) {
                    LOG_DEBUG("Discovery: sendTo {} failed with error {}", tags[t], static_cast<int>(rc));
                    failed = true;
                    break;
                }
                offset += sent;
            }
            if (!failed && offset >= frame.size()) {
                sendFailures[t].clear();
                anySent = true;
                if (t == 0) {
                    LOG_DEBUG("Discovery: Sent to multicast {}", discovery::kMulticastGroup);
                } else {
                    LOG_DEBUG("Discovery: Sent to localhost");
                }
            }
        }
        if (anySent) {
            noTarget.clear();
            m_messagesSent.fetch_add(1);
            LOG_DEBUG("Discovery message sent successfully");
        } else {
            const auto level = noTarget.level("none", spdlog::level::warn);
            ZARN_LOG_AT(level, "Discovery client: failed to send to any address");
        }
        m_announce.reset();
    }
    LOG_INFO("Discovery client stopped");
    socket.close();
}
