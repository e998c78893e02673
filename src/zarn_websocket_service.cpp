#include "zarn_websocket_service.h"

// The thread sanitizer does not model the memory fences in the asio headers (their hand-over of
// handlers is also ordered by the scheduler's mutex, which it does see), and GCC warns at every
// use; the warning says nothing about this code.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <exception>
#include <stdexcept>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "stl/assert.h"
#include "stl/less.h"
#include "stl/time.h"
#include "zarn/config_manager.h"
#include "zarn/coordination/coordination_message.h"
#include "zarn/http/api_access.h"
#include "zarn/http/api_key_setting.h"
#include "zarn/ws/frame_text.h"
#include "zarn/ws/publish_duties.h"
#include "zarn/ws/server_frame_header.h"

namespace zarn::ws {

namespace {

// Events waiting for the publish thread at most.
constexpr size_t kMaxQueuedEvents = 64;

// The WebSocket library's own log lines go to the program's logger instead of the standard
// streams: fatal errors as errors, warnings as warnings, failures of single connections at info,
// everything else (access lines and the library's notes) at debug.
template <typename Concurrency, typename Names>
class ForwardingLog : public websocketpp::log::basic<Concurrency, Names> {
public:
    using Base = websocketpp::log::basic<Concurrency, Names>;
    using Base::Base;

    void write(websocketpp::log::level channel, const std::string& message) { write(channel, message.c_str()); }

    void write(websocketpp::log::level channel, const char* message)
    {
        if (!this->dynamic_test(channel)) {
            return;
        }
        if constexpr (std::is_same_v<Names, websocketpp::log::elevel>) {
            if ((channel & websocketpp::log::elevel::fatal) != 0) {
                LOG_ERROR("[WebSocket] {}", message);
            } else if ((channel & websocketpp::log::elevel::warn) != 0) {
                LOG_WARN("[WebSocket] {}", message);
            } else if ((channel & websocketpp::log::elevel::rerror) != 0) {
                // The failure of one connection, such as a client that went away without closing.
                LOG_INFO("[WebSocket] {}", message);
            } else {
                LOG_DEBUG("[WebSocket] {}", message);
            }
        } else {
            LOG_DEBUG("[WebSocket] [{}] {}", Names::channel_name(channel), message);
        }
    }
};

struct ServerConfig : public websocketpp::config::asio {
    using type = ServerConfig;
    using base = websocketpp::config::asio;

    using alog_type = ForwardingLog<base::concurrency_type, websocketpp::log::alevel>;
    using elog_type = ForwardingLog<base::concurrency_type, websocketpp::log::elevel>;

    struct transport_config : public base::transport_config {
        using alog_type = type::alog_type;
        using elog_type = type::elog_type;
    };
    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;

    static const size_t max_message_size = ZARNWebsocketService::kMaxMessageBytes;
};

using Server = websocketpp::server<ServerConfig>;

// A whole number that is not negative; JSON parsed from text holds these as unsigned numbers,
// JSON built in code may hold them as signed ones.
bool isNonNegativeInteger(const nlohmann::json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}
using ConnectionPtr = Server::connection_ptr;
using Hdl = websocketpp::connection_hdl;
using FramePtr = Server::message_ptr;

// One text frame ready for the wire. Every text this service sends is its own JSON writing, valid
// UTF-8 by construction, and a server sends unmasked; so the frame header is written here and the
// text moved in behind it, and the connection queues the frame as it is instead of checking and
// copying the text once more. One frame serves every target of a broadcast.
FramePtr preparedTextFrame(std::string text)
{
    auto frame = std::make_shared<ServerConfig::message_type>(ServerConfig::message_type::con_msg_man_ptr(),
                                                              websocketpp::frame::opcode::text, 0);
    frame->set_header(serverFrameHeader(kTextOpcode, text.size()));
    frame->get_raw_payload() = std::move(text);
    frame->set_prepared(true);
    return frame;
}

// The first failure reason of binding `endpoint`, for the log line of a failed listen (the
// library reports only that its transport failed).
std::string bindFailureReason(boost::asio::io_service& io, const boost::asio::ip::tcp::endpoint& endpoint)
{
    boost::system::error_code ec;
    boost::asio::ip::tcp::acceptor probe(io);
    probe.open(endpoint.protocol(), ec);
    if (!ec) {
        probe.set_option(boost::asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        probe.bind(endpoint, ec);
    }
    return ec ? ec.message() : std::string("unknown error");
}

// Whether the system has IPv6 sockets at all; without them the IPv4 wildcard is used.
bool ipv6Available(boost::asio::io_service& io)
{
    boost::system::error_code ec;
    boost::asio::ip::tcp::acceptor probe(io);
    probe.open(boost::asio::ip::tcp::v6(), ec);
    return !ec;
}

// The address of a connection's peer as the REST API names its clients ("127.0.0.1", "::1"),
// an IPv4 client on the IPv6 listener without its mapping; empty when it cannot be read.
std::string peerAddress(const ConnectionPtr& connection)
{
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint endpoint = connection->get_raw_socket().remote_endpoint(ec);
    if (ec) {
        return std::string();
    }
    boost::asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = address.to_v6().to_v4();
    }
    return address.to_string(ec);
}

bool isStationAddress(const std::string& address)
{
    return address == "127.0.0.1" || address == "::1";
}

}  // namespace

struct ZARNWebsocketService::Impl {
    explicit Impl(ZARNWebsocketService& service) : owner(service), m_access(isStationAddress) {}

    // What a client may receive, decided from its upgrade request.
    enum class AccessE {
        Refused,           // a wrong key, or a page of another site without the key
        CoordinationOnly,  // another host without the key: coordination messages only
        Events,            // the station's own client, or one that presented the key
    };
    // The decision for a connection's upgrade request; `reason` says why it was refused.
    AccessE accessOf(const ConnectionPtr& connection, std::string& reason) const;

    struct Client {
        ConnectionPtr connection;
        bool events = false;  // receives events and the status message
    };

    // Handlers, all on the I/O thread.
    bool validate(Hdl hdl);
    void openHandler(Hdl hdl);
    void closeHandler(Hdl hdl);
    void messageHandler(Hdl hdl, const Server::message_ptr& message);

    stl::String getConnectionRemoteAddress(const Hdl& hdl);
    // Hands a send of `text` to each target to the I/O thread. `coordination` sends log their
    // failures as such.
    void post(std::vector<ConnectionPtr> targets, std::string text, bool coordination);
    // On the I/O thread: sends one text frame unless the client is not reading any more.
    static bool sendNow(const ConnectionPtr& connection, const FramePtr& frame, bool coordination);
    // The open connection under `address` (ConnectionInfo then the connection table); null when
    // there is none. m_mutex is held.
    ConnectionPtr _findByAddress(const stl::String& address, bool warnMissing);
    // Station peers (optionally of one group); m_mutex is held.
    template <typename Select>
    std::vector<std::pair<ConnectionPtr, stl::String>> _stations(Select select);

    ZARNWebsocketService& owner;
    Server m_server;
    // Guarded by owner.m_mutex.
    std::map<Hdl, Client, std::owner_less<Hdl>> m_connections;
    std::map<stl::String, ConnectionInfo, stl::Less<stl::String>> m_connectionInfo;
    // True while the I/O loop may run the posted sends (between start and stop).
    std::atomic<bool> m_serving{false};
    // The API key and the station's origins ("services"/"http"); set before the start.
    http::ApiAccess m_access;
};

ZARNWebsocketService::Impl::AccessE ZARNWebsocketService::Impl::accessOf(const ConnectionPtr& connection,
                                                                         std::string& reason) const
{
    const websocketpp::http::parser::request& request = connection->get_request();
    const std::string key = request.get_header(http::kApiKeyHeader);
    if (!key.empty()) {
        if (m_access.keyMatches(key)) {
            return AccessE::Events;
        }
        reason = "wrong API key";
        return AccessE::Refused;
    }
    const http::BrowserHeaders headers = http::BrowserHeaders::read(connection->get_request().get_headers());
    if (m_access.isStationRequest(peerAddress(connection), headers)) {
        return AccessE::Events;
    }
    // A browser never connects as a station: a page of another site is refused outright.
    if (m_access.origins().isForeignPage(headers)) {
        reason = "a page of another site without the API key";
        return AccessE::Refused;
    }
    return AccessE::CoordinationOnly;
}

ZARNWebsocketService& ZARNWebsocketService::instance()
{
    static ZARNWebsocketService s_instance;
    return s_instance;
}

ZARNWebsocketService::ZARNWebsocketService()
    : Runnable(stl::String("WebSocket")),
      m_publishReceiver(m_eventSource.createReceiver()),
      m_impl(std::make_unique<Impl>(*this))
{
    // Appended events (button presses and releases) wait here one publish cycle each; a burst
    // longer than this drops its oldest ones instead of growing the queue.
    m_publishReceiver->setCapacity(kMaxQueuedEvents);
    loadConfig();

    Server& server = m_impl->m_server;
    server.set_reuse_addr(true);
    server.set_access_channels(websocketpp::log::alevel::all);
    server.clear_access_channels(websocketpp::log::alevel::frame_payload);
    server.set_error_channels(websocketpp::log::elevel::all);
    server.set_max_message_size(kMaxMessageBytes);
    server.init_asio();
    Impl* impl = m_impl.get();
    server.set_validate_handler([impl](Hdl hdl) { return impl->validate(std::move(hdl)); });
    server.set_open_handler([impl](Hdl hdl) { impl->openHandler(std::move(hdl)); });
    server.set_close_handler([impl](Hdl hdl) { impl->closeHandler(std::move(hdl)); });
    server.set_message_handler(
        [impl](Hdl hdl, Server::message_ptr message) { impl->messageHandler(std::move(hdl), message); });
}

ZARNWebsocketService::~ZARNWebsocketService()
{
    // The threads use the members; they end before any member goes.
    if (running() || m_publishThread.joinable()) {
        stop();
    }
}

uint16_t ZARNWebsocketService::portFromConfig(const nlohmann::json& services, uint16_t fallback)
{
    if (!services.is_object()) {
        return fallback;
    }
    const auto websocket = services.find("websocket");
    if (websocket == services.end() || !websocket->is_object()) {
        return fallback;
    }
    const auto port = websocket->find("port");
    if (port == websocket->end() || !isNonNegativeInteger(*port)) {
        return fallback;
    }
    const uint64_t value = port->get<uint64_t>();
    if (value > 65535) {
        LOG_WARN("WebSocket service port {} is out of range, using port {}", value, fallback);
        return fallback;
    }
    LOG_DEBUG("WebSocket service port configured: {}", value);
    return static_cast<uint16_t>(value);
}

void ZARNWebsocketService::loadAccess(const nlohmann::json& services)
{
    const auto httpSection = services.is_object() ? services.find("http") : services.end();
    if (httpSection == services.end() || !httpSection->is_object()) {
        return;
    }
    const nlohmann::json& settings = *httpSection;
    const auto port = settings.find("port");
    if (port != settings.end() && isNonNegativeInteger(*port) && port->get<uint64_t>() <= 0xFFFF) {
        m_impl->m_access.origins().setApiPort(static_cast<uint16_t>(port->get<uint64_t>()));
    }
    m_impl->m_access.origins().loadListedOrigins(settings);
    // A refused key is reported by the REST API, which owns the setting; here it is no key.
    m_impl->m_access.setKey(http::ApiKeySetting::read(settings).key);
}

void ZARNWebsocketService::loadConfig()
{
    try {
        const nlohmann::json services = ConfigManager::instance().getSection("services");
        m_port.store(portFromConfig(services, m_port.load()));
        loadAccess(services);
    } catch (const std::exception& e) {
        LOG_WARN("Failed to load WebSocket service config: {}, using default port {}", e.what(), m_port.load());
    } catch (...) {
        LOG_WARN("Failed to load WebSocket service config, using default port {}", m_port.load());
    }
    LOG_DEBUG("WebSocket service will listen on port {}", m_port.load());
}

// ----- life cycle ----------------------------------------------------------------------------

bool ZARNWebsocketService::start()
{
    if (running()) {
        return false;
    }
    Server& server = m_impl->m_server;
    try {
        // A loop stopped earlier must be reset before it runs again.
        if (server.stopped()) {
            server.reset();
        }
        const boost::asio::ip::tcp::endpoint endpoint(
            ipv6Available(server.get_io_service()) ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(),
            m_port.load());
        // Listening happens here, not on the I/O thread, so that a port that cannot be bound
        // fails the start.
        websocketpp::lib::error_code ec;
        server.listen(endpoint, ec);
        if (ec) {
            LOG_CRITICAL("Websocket service error [{}] cannot listen on port {}: {}", __LINE__, m_port.load(),
                         bindFailureReason(server.get_io_service(), endpoint));
            return false;
        }
        boost::system::error_code localError;
        const boost::asio::ip::tcp::endpoint local = server.get_local_endpoint(localError);
        if (!localError) {
            m_port.store(local.port());
        }
        server.start_accept(ec);
        if (ec) {
            LOG_CRITICAL("Websocket service error [{}] {}", __LINE__, ec.message());
            server.stop_listening(ec);
            return false;
        }
        m_impl->m_serving.store(true);
        if (!Runnable::start(&ZARNWebsocketService::worker, this)) {
            LOG_CRITICAL("Websocket service error [{}] I/O thread not started", __LINE__);
            m_impl->m_serving.store(false);
            server.stop_listening(ec);
            return false;
        }
        m_publishStop.store(false);
        m_publishThread = stl::Thread(stl::ThreadName("WS-Publish"), &ZARNWebsocketService::publishWorker, this);
        return true;
    } catch (const std::exception& e) {
        LOG_CRITICAL("Websocket service error [{}] {}", __LINE__, e.what());
    } catch (...) {
        LOG_CRITICAL("Websocket service error [{}] Unknown exception", __LINE__);
    }
    m_impl->m_serving.store(false);
    return false;
}

void ZARNWebsocketService::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_publishWakeLock);
        m_publishStop.store(true);
    }
    m_publishWake.notify_all();
    m_impl->m_serving.store(false);

    // The listener and the loop belong to the I/O thread: while it runs they are stopped from it.
    Impl* impl = m_impl.get();
    const auto stopServing = [impl]() {
        try {
            if (impl->m_server.is_listening()) {
                impl->m_server.stop_listening();
            }
        } catch (const websocketpp::exception& e) {
            LOG_WARN("Websocket stop_listening error: {}", e.what());
        } catch (...) {
            LOG_WARN("Websocket stop_listening unknown error");
        }
        try {
            impl->m_server.stop();
        } catch (const std::exception& e) {
            LOG_WARN("Websocket server stop error: {}", e.what());
        } catch (...) {
            LOG_WARN("Websocket server stop unknown error");
        }
    };
    if (running()) {
        boost::asio::post(impl->m_server.get_io_service(), stopServing);
    } else {
        stopServing();
    }
    try {
        if (m_publishThread.joinable()) {
            m_publishThread.join();
        }
    } catch (...) {
        LOG_WARN("Websocket publish thread join error");
    }
    stopWithTimeout(kStopTimeoutMs);
}

void ZARNWebsocketService::worker(const stl::RunnableBase::Params* params, ZARNWebsocketService* self)
{
    stl::_Assert(params != nullptr, __FILE__, __LINE__);
    stl::_Assert(self != nullptr, __FILE__, __LINE__);
    self->worker(params);
}

void ZARNWebsocketService::worker(const stl::RunnableBase::Params* params)
{
    stl::_Assert(params != nullptr, __FILE__, __LINE__);
    LOG_INFO("Starting WebSocket server on port {}", m_port.load());
    try {
        // Runs until stop() stops the loop; the listener was set up by start().
        m_impl->m_server.run();
    } catch (const websocketpp::exception& e) {
        LOG_CRITICAL("Websocket service error [{}] {}", __LINE__, e.what());
    } catch (const std::exception& e) {
        LOG_CRITICAL("Websocket service error [{}] {}", __LINE__, e.what());
    } catch (...) {
        LOG_CRITICAL("Websocket service error [{}] Unknown exception", __LINE__);
    }
}

// ----- connection handlers ------------------------------------------------------------------

bool ZARNWebsocketService::Impl::validate(Hdl hdl)
{
    size_t open = 0;
    {
        stl::LockGuard<stl::Mutex> guard(owner.m_mutex);
        open = m_connections.size();
    }
    websocketpp::lib::error_code ec;
    ConnectionPtr connection = m_server.get_con_from_hdl(hdl, ec);
    if (!connection) {
        return false;
    }
    std::string reason;
    if (accessOf(connection, reason) == AccessE::Refused) {
        LOG_WARN("Websocket connection from {} refused: {}", connection->get_remote_endpoint(), reason);
        connection->set_status(websocketpp::http::status_code::forbidden);
        return false;
    }
    if (open < kMaxConnections) {
        return true;
    }
    LOG_WARN("Websocket connection refused: {} clients connected", open);
    connection->set_status(websocketpp::http::status_code::service_unavailable);
    return false;
}

void ZARNWebsocketService::Impl::openHandler(Hdl hdl)
{
    stl::LockGuard<stl::Mutex> guard(owner.m_mutex);
    websocketpp::lib::error_code ec;
    ConnectionPtr connection = m_server.get_con_from_hdl(hdl, ec);
    if (!connection) {
        LOG_WARN("Websocket connection is null");
        return;
    }
    if (m_connections.size() >= kMaxConnections) {
        // Handshakes validated at the same time may overshoot the limit; the surplus goes again.
        LOG_WARN("Websocket connection refused: {} clients connected", m_connections.size());
        connection->close(websocketpp::close::status::try_again_later, "too many clients", ec);
        return;
    }
    std::string reason;
    const bool events = accessOf(connection, reason) == AccessE::Events;
    m_connections[hdl] = Client{connection, events};
    const stl::String address(connection->get_remote_endpoint().c_str());
    ConnectionInfo info;
    info.hdl = hdl;
    info.ip = address;
    info.receivesEvents = events;
    m_connectionInfo[address] = info;
    LOG_DEBUG("Client added {} (IP: {})", m_connections.size(), address);
    if (!events) {
        // Another host without the API key: it may take part in coordination (its announcement
        // is verified by the coordination service), nothing more.
        LOG_INFO("Websocket client {} gets no events without the API key", address);
        return;
    }
    owner.m_statusMessage.requestFullSeries();

    // The kept events go to the new client only, before anything else.
    stl::UniquePtr<stl::event::EventReceiver> kept = owner.m_eventSource.createReceiver();
    for (auto event = kept->receive(); event.hasValue(); event = kept->receive()) {
        stl::event::EventBase& base = *event.value();
        if (!base.serializable) {
            continue;
        }
        LOG_DEBUG("Sending persistent event ID {} to new client", base.id);
        try {
            sendNow(connection,
                    preparedTextFrame(toFrameText(static_cast<stl::event::SerializableEventBase&>(base).serialize())),
                    false);
        } catch (const std::exception& e) {
            LOG_ERROR("Websocket persistent event {} not sent: {}", base.id, e.what());
        }
    }
    LOG_DEBUG("Sent persistent events to the new client");
}

void ZARNWebsocketService::Impl::closeHandler(Hdl hdl)
{
    stl::LockGuard<stl::Mutex> guard(owner.m_mutex);
    const auto found = m_connections.find(hdl);
    if (found == m_connections.end()) {
        LOG_WARN("Websocket connection not found");
        return;
    }
    const std::owner_less<Hdl> before;
    for (auto it = m_connectionInfo.begin(); it != m_connectionInfo.end();) {
        if (!before(it->second.hdl, hdl) && !before(hdl, it->second.hdl)) {
            LOG_DEBUG("Removing connection info for IP: {}", it->first);
            it = m_connectionInfo.erase(it);
        } else {
            ++it;
        }
    }
    m_connections.erase(found);
    LOG_DEBUG("Client removed");
}

void ZARNWebsocketService::Impl::messageHandler(Hdl hdl, const Server::message_ptr& message)
{
    const std::string& payload = message->get_payload();
    LOG_DEBUG("Received websocket message: {}", payload);
    nlohmann::json json;
    std::string error;
    if (!parseClientFrame(payload, json, error)) {
        LOG_WARN("Failed to parse websocket message: {}", error);
        return;
    }
    if (isCoordinationMessage(json)) {
        owner.handleCoordinationMessage(hdl, json);
        return;
    }
    {
        stl::LockGuard<stl::Mutex> guard(owner.m_mutex);
        const auto client = m_connections.find(hdl);
        if (client == m_connections.end() || !client->second.events) {
            LOG_DEBUG("Websocket message of a client without the API key dropped");
            return;
        }
    }
    try {
        owner.m_relay.publish(std::move(json));
        if (owner.m_relay.waiting() > 0) {
            // Held back: the publish thread moves it on once the subscribers catch up.
            owner.wakePublisher();
        }
    } catch (const std::exception& e) {
        LOG_WARN("Failed to create websocket event: {}", e.what());
    }
}

stl::String ZARNWebsocketService::Impl::getConnectionRemoteAddress(const Hdl& hdl)
{
    try {
        websocketpp::lib::error_code ec;
        ConnectionPtr connection = m_server.get_con_from_hdl(hdl, ec);
        if (!connection) {
            return stl::String();
        }
        return stl::String(connection->get_remote_endpoint().c_str());
    } catch (...) {
        return stl::String();
    }
}

// ----- sending -------------------------------------------------------------------------------

bool ZARNWebsocketService::Impl::sendNow(const ConnectionPtr& connection, const FramePtr& frame, bool coordination)
{
    if (connection->get_state() != websocketpp::session::state::open) {
        return false;
    }
    const size_t backlog = connection->get_buffered_amount();
    if (backlog > kMaxSendBacklogBytes) {
        LOG_WARN("Websocket client {} is not reading ({} bytes waiting), disconnecting",
                 connection->get_remote_endpoint(), backlog);
        websocketpp::lib::error_code ignored;
        connection->close(websocketpp::close::status::policy_violation, "client not reading", ignored);
        return false;
    }
    const websocketpp::lib::error_code ec = connection->send(frame);
    if (ec && coordination) {
        LOG_ERROR("Failed to send coordination message: {}", ec.message());
    }
    return !ec;
}

void ZARNWebsocketService::Impl::post(std::vector<ConnectionPtr> targets, std::string text, bool coordination)
{
    if (targets.empty() || !m_serving.load()) {
        return;
    }
    // Every connection operation happens on the I/O thread, in the order the sends were posted.
    boost::asio::post(m_server.get_io_service(),
                      [targets = std::move(targets), frame = preparedTextFrame(std::move(text)), coordination]() {
                          for (const ConnectionPtr& connection : targets) {
                              try {
                                  sendNow(connection, frame, coordination);
                              } catch (const std::exception& e) {
                                  LOG_ERROR("Websocket send failed: {}", e.what());
                              }
                          }
                      });
}

void ZARNWebsocketService::_sendToClients(const std::string& text)
{
    std::vector<ConnectionPtr> targets;
    targets.reserve(m_impl->m_connections.size());
    for (const auto& entry : m_impl->m_connections) {
        if (entry.second.connection && entry.second.events) {
            LOG_DEBUG("Sending message to client");
            targets.push_back(entry.second.connection);
        }
    }
    m_impl->post(std::move(targets), text, false);
}

ConnectionPtr ZARNWebsocketService::Impl::_findByAddress(const stl::String& address, bool warnMissing)
{
    const auto info = m_connectionInfo.find(address);
    if (info == m_connectionInfo.end()) {
        if (warnMissing) {
            LOG_WARN("No connection found for IP: {}", address);
        }
        return nullptr;
    }
    const auto connection = m_connections.find(info->second.hdl);
    return connection == m_connections.end() ? nullptr : connection->second.connection;
}

template <typename Select>
std::vector<std::pair<ConnectionPtr, stl::String>> ZARNWebsocketService::Impl::_stations(Select select)
{
    std::vector<std::pair<ConnectionPtr, stl::String>> out;
    for (const auto& entry : m_connectionInfo) {
        const ConnectionInfo& info = entry.second;
        if (!info.isStation || !select(info)) {
            continue;
        }
        const auto connection = m_connections.find(info.hdl);
        if (connection != m_connections.end() && connection->second.connection) {
            out.emplace_back(connection->second.connection, info.stationId);
        }
    }
    return out;
}

// ----- publishing ----------------------------------------------------------------------------

void ZARNWebsocketService::subscribe(stl::event::channel::EventReceiver& receiver, stl::event::EventFilter filter)
{
    m_relay.subscribe(receiver, std::move(filter));
}

void ZARNWebsocketService::publishWorker(ZARNWebsocketService* self)
{
    stl::_Assert(self != nullptr, __FILE__, __LINE__);
    self->publishLoop();
}

void ZARNWebsocketService::publishPause()
{
    std::unique_lock<std::mutex> lock(m_publishWakeLock);
    m_publishWake.wait_for(lock, std::chrono::milliseconds(kPublishCycleMs), [this] { return m_publishStop.load(); });
}

void ZARNWebsocketService::publishIdleWait(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_publishWakeLock);
    m_publishWake.wait_until(lock, deadline, [this] { return m_publishStop.load() || m_publishWork; });
}

void ZARNWebsocketService::wakePublisher()
{
    {
        std::lock_guard<std::mutex> guard(m_publishWakeLock);
        m_publishWork = true;
    }
    m_publishWake.notify_all();
}

void ZARNWebsocketService::publishLoop()
{
    using Clock = std::chrono::steady_clock;
    // The idle duty pass falls due every kIdleDutyCycles + 1 cycles, whatever the cycles carried.
    Clock::time_point nextDuties = Clock::now() + std::chrono::milliseconds(kIdleDutyPeriodMs);
    while (!m_publishStop.load()) {
        {
            // Cleared before looking: whatever arrives from here on wakes the next wait.
            std::lock_guard<std::mutex> guard(m_publishWakeLock);
            m_publishWork = false;
        }
        const bool requested = takeCPStatusPush();
        bool periodic = requested;
        if (Clock::now() >= nextDuties) {
            periodic = true;
            nextDuties = Clock::now() + std::chrono::milliseconds(kIdleDutyPeriodMs);
        }
        // Client messages held back move on as their subscribers catch up.
        m_relay.pump();

        auto event = m_publishReceiver->receive();
        if (!event.hasValue() && !periodic) {
            if (m_relay.waiting() > 0) {
                publishPause();  // the held-back messages are tried again next cycle
            } else {
                publishIdleWait(nextDuties);
            }
            continue;
        }
        try {
            if (event.hasValue()) {
                publishEvent(*event.value());
            }
            runDeviceDuties();
            runCardReaderDuties();
            emitChargePointStatus();
        } catch (const std::exception& e) {
            LOG_ERROR("Websocket publish cycle failed: {}", e.what());
        } catch (...) {
            LOG_ERROR("Websocket publish cycle failed: unknown exception");
        }
        publishPause();
    }
}

void ZARNWebsocketService::publishEvent(stl::event::EventBase& event)
{
    if (!event.serializable) {
        return;
    }
    const std::string text = toFrameText(static_cast<stl::event::SerializableEventBase&>(event).serialize());
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    _sendToClients(text);
}

void ZARNWebsocketService::emitChargePointStatus()
{
    // Gathered before the server lock is taken: the registry and the station managers are never
    // called with it held.
    const std::vector<ChargePointSnapshot> chargePoints = collectChargePoints();
    const StationSnapshot station = collectStationSnapshot();
    const int64_t now = stl::time::getUTCTimestamp().value();

    stl::LockGuard<stl::Mutex> guard(m_mutex);
    _sendToClients(toFrameText(m_statusMessage.build(chargePoints, station, now)));
}

// ----- station coordination ------------------------------------------------------------------

void ZARNWebsocketService::setCoordinationHandler(CoordinationHandler handler)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    m_coordinationHandler = std::move(handler);
}

bool ZARNWebsocketService::isCoordinationMessage(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return false;
    }
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string()) {
        return false;
    }
    return coordination::stringToMessageType(stl::String(type->get_ref<const std::string&>().c_str())) !=
           coordination::MessageTypeE::UNKNOWN;
}

void ZARNWebsocketService::handleCoordinationMessage(const std::weak_ptr<void>& hdl, const nlohmann::json& json)
{
    const stl::String address = m_impl->getConnectionRemoteAddress(hdl);
    LOG_DEBUG("Handling coordination message from {}", address);
    // A station announcement makes the connection a station peer only once the coordination
    // service has verified its signature (it then calls updateConnectionInfo).
    CoordinationHandler handler;
    {
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        handler = m_coordinationHandler;
    }
    if (handler) {
        handler(json, address);
    }
}

void ZARNWebsocketService::updateConnectionInfo(const stl::String& address, const nlohmann::json& announcement)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    const auto found = m_impl->m_connectionInfo.find(address);
    if (found == m_impl->m_connectionInfo.end()) {
        return;
    }
    ConnectionInfo& info = found->second;
    info.isStation = true;
    try {
        if (announcement.is_object()) {
            const auto station = announcement.find("station_id");
            if (station != announcement.end()) {
                info.stationId = stl::String(station->get<std::string>().c_str());
            }
            // Group ids are unsigned numbers; anything else is refused rather than converted.
            for (const auto& [key, field] : {std::make_pair("energy_group_id", &info.energyGroupId),
                                             std::make_pair("topological_group_id", &info.topologicalGroupId)}) {
                const auto value = announcement.find(key);
                if (value == announcement.end()) {
                    continue;
                }
                if (!isNonNegativeInteger(*value)) {
                    throw std::invalid_argument(std::string(key) + " is not an unsigned integer");
                }
                *field = value->get<uint64_t>();
            }
        }
        LOG_DEBUG("Updated connection info for {}: station={}, energy_group={}, topo_group={}", address, info.stationId,
                  info.energyGroupId, info.topologicalGroupId);
    } catch (const std::exception& e) {
        LOG_WARN("Failed to update connection info: {}", e.what());
    }
}

bool ZARNWebsocketService::sendCoordinationMessage(const stl::String& address, const nlohmann::json& json)
{
    return sendCoordinationText(address, toFrameText(json));
}

bool ZARNWebsocketService::sendCoordinationText(const stl::String& address, std::string text)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    ConnectionPtr connection = m_impl->_findByAddress(address, true);
    if (!connection) {
        return false;
    }
    m_impl->post({connection}, std::move(text), true);
    LOG_DEBUG("Sent coordination message to {}", address);
    return true;
}

void ZARNWebsocketService::broadcastCoordinationMessage(const nlohmann::json& json)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    std::vector<ConnectionPtr> targets;
    for (auto& station : m_impl->_stations([](const ConnectionInfo&) { return true; })) {
        targets.push_back(std::move(station.first));
    }
    m_impl->post(std::move(targets), toFrameText(json), true);
}

void ZARNWebsocketService::broadcastToTopologicalGroup(uint64_t group, const nlohmann::json& json)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    std::vector<ConnectionPtr> targets;
    for (auto& station :
         m_impl->_stations([group](const ConnectionInfo& info) { return info.topologicalGroupId == group; })) {
        LOG_DEBUG("Sent to topological group {} station {}", group, station.second);
        targets.push_back(std::move(station.first));
    }
    m_impl->post(std::move(targets), toFrameText(json), true);
}

void ZARNWebsocketService::broadcastToEnergyGroup(uint64_t group, const nlohmann::json& json)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    std::vector<ConnectionPtr> targets;
    for (auto& station :
         m_impl->_stations([group](const ConnectionInfo& info) { return info.energyGroupId == group; })) {
        LOG_DEBUG("Sent to energy group {} station {}", group, station.second);
        targets.push_back(std::move(station.first));
    }
    m_impl->post(std::move(targets), toFrameText(json), true);
}

std::vector<ZARNWebsocketService::ConnectionInfo> ZARNWebsocketService::connections() const
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    std::vector<ConnectionInfo> out;
    for (const auto& entry : m_impl->m_connectionInfo) {
        out.push_back(entry.second);
    }
    return out;
}

}  // namespace zarn::ws
