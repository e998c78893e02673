#include "zarn_http_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "stl/assert.h"
#include "stl/thread.h"
#include "zarn/config_manager.h"
#include "zarn/http/api_access.h"
#include "zarn/http/api_key_setting.h"
#include "zarn/http/client_connections.h"
#include "zarn/http/http_utils.h"
#include "zarn/http/refusal_log.h"
#include "zarn/http/route_providers.h"
#include "zarn/http/router.h"
#include "rate_limiter.h"

namespace zarn::http {

namespace {

// Server settings.
constexpr size_t kKeepAliveMaxRequests = 20;  // requests served on one connection
constexpr time_t kKeepAliveTimeoutSec = 2;    // idle time after which a connection is closed
constexpr time_t kReadTimeoutSec = 5;
constexpr time_t kWriteTimeoutSec = 5;
// The accept loop blocks until a client connects: the stop shuts the listening socket down,
// which ends the wait at once, so the loop needs no idle steps (each was a wake-up).
constexpr time_t kIdleIntervalUsec = 0;
// Connections the system holds for the accept loop: as many as it allows. The library's own 5
// made a burst of clients (a page loading its data in parallel) lose connections to resets.
constexpr int kListenBacklog = SOMAXCONN;
// Waits of stop(): the accept loop, then the thread.
constexpr int kServerStopPolls = 50;
constexpr int kThreadStopPolls = 30;
constexpr long kStopPollMs = 100;
// Longest response body logged whole.
constexpr size_t kLoggedBodyBytes = 512;

// What one client may hold: the keep-alive and time-out figures above, the request workers, a
// few seconds for a whole request head, and a few connections for an address other than the
// station's own (a browser opens at most six to one host).
ConnectionLimits apiConnectionLimits()
{
    ConnectionLimits limits;
    limits.idleTimeoutMs = kKeepAliveTimeoutSec * 1000;
    limits.readTimeoutMs = kReadTimeoutSec * 1000;
    limits.writeTimeoutMs = kWriteTimeoutSec * 1000;
    limits.maxRequestsPerConnection = kKeepAliveMaxRequests;
    limits.workers = ZARNHTTPService::kWorkerThreads;
    return limits;
}

constexpr const char* kGeneralErrorBody = "{\"status\":\"general_error\"}";

// The HTTP server with a way to close its listen socket whether or not the accept loop has
// started yet (the library's own stop only acts on a running loop), and with the connections of
// its clients kept by ClientConnections instead of one request worker each: the library's accept
// loop hands every accepted socket over, and a worker of ClientConnections has one buffered
// request parsed, routed and answered by the library.
class ApiServer final : public httplib::Server {
public:
    void closeListenSocket()
    {
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
        }
    }

    void setConnections(ClientConnections* connections) { m_connections = connections; }

    // Serves the request buffered on the stream; true when the connection may carry another.
    bool serveOne(ConnectionStream& stream)
    {
        bool closedByClient = false;
        const bool last = stream.lastRequest();
        const bool written = process_request(stream, last, closedByClient,
                                             [&stream](httplib::Request& request) { stream.startBody(request); });
        return written && !closedByClient && !last;
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        m_connections->admit(sock);
        return true;
    }

    ClientConnections* m_connections = nullptr;
};

// The task queue of the library's accept loop: an accepted socket goes to ClientConnections at
// once, on the accept thread (admission only registers it); the loop's idle step writes the
// refusal summaries that are due. The end of the accept loop stops the connections.
class AcceptQueue final : public httplib::TaskQueue {
public:
    AcceptQueue(ClientConnections& connections, RefusalLog& refusals) : m_connections(connections), m_refusals(refusals)
    {
    }

    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override { m_connections.stop(); }
    void on_idle() override { m_refusals.flushDue(); }

private:
    ClientConnections& m_connections;
    RefusalLog& m_refusals;
};

// A request with neither Content-Length nor Transfer-Encoding has no body. The library reads
// the body of every POST and DELETE until the connection closes when no length is given, so a
// client that sends such a request on a kept connection ("curl -X POST" of an action without
// data) would wait for the read time-out and get an error. The request gets the length 0 it
// stands for. The library's request object is not const; the hook only sees it through a const
// reference.
void markBodyless(const httplib::Request& request)
{
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
        const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
    }
}

}  // namespace

class ZARNHTTPService::ZARNHTTPServiceImpl {
public:
    explicit ZARNHTTPServiceImpl(Router routes)
        : m_router(std::move(routes)),
          m_access(security::RateLimiter::instance()),
          m_connections(
              apiConnectionLimits(),
              [](const std::string& address) { return security::RateLimiter::instance().isExempt(address); },
              [this](const std::string& address) { m_refusals.note(address, RefusalLog::KindE::ConnectionLimit); },
              [this](ConnectionStream& stream) { return m_server.serveOne(stream); })
    {
        m_server.setConnections(&m_connections);
    }

    void loadConfig();
    void init();
    bool bind();
    void run();
    void stop();

    httplib::Server::HandlerResponse handlePreRouting(const httplib::Request& request, httplib::Response& response);
    static void handleError(const httplib::Request& request, httplib::Response& response);
    static void handleException(const httplib::Request& request, httplib::Response& response,
                                const std::exception_ptr& error);
    static void handlePostRouting(const httplib::Request& request, httplib::Response& response);
    void dispatch(const httplib::Request& request, httplib::Response& response) const;

    static const httplib::Headers& defaultHeaders();
    // Lets a browser read the reply only for a page of the station's own origins: a request
    // without an "Origin" (no page asks to read it) gets "*", one of an own or listed origin has
    // that origin named, any other none (also a cross-site fetch without an "Origin"), so a page
    // of another site can read no reply, neither of a request that was served for the key nor
    // of a refusal.
    void allowOrigin(const BrowserHeaders& headers, httplib::Response& response) const;

    ApiServer m_server;  // built first: building it makes the process ignore SIGPIPE
    uint16_t m_port = kDefaultPort;
    stl::String m_address{kDefaultAddress};
    Router m_router;
    ApiAccess m_access;
    std::string m_keyRefusal;  // why the configured API key was refused; empty when it was not
    RefusalLog m_refusals;
    ClientConnections m_connections;       // after the server and the log it calls into
    std::atomic<bool> m_listening{false};  // run() is inside the accept loop
    int m_listenSocket = -1;               // the last socket the library made to listen on
};

const httplib::Headers& ZARNHTTPService::ZARNHTTPServiceImpl::defaultHeaders()
{
    // "Access-Control-Allow-Origin" depends on the request's origin (allowOrigin()).
    static const httplib::Headers s_headers = {
        {"Access-Control-Allow-Headers",
         "Content-Type, X-Key, Authorization, Access-Control-Allow-Origin, Origin, X-Requested-With, "
         "Access-Control-Allow-Credentials"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
    };
    return s_headers;
}

void ZARNHTTPService::ZARNHTTPServiceImpl::loadConfig()
{
    try {
        const nlohmann::json services = ConfigManager::instance().getSection("services");
        const auto http = services.is_object() ? services.find("http") : services.end();
        if (http != services.end() && http->is_object()) {
            const auto port = http->find("port");
            // Whole numbers only; a negative number cannot be a port (a JSON document read from
            // the file holds non-negative integers as unsigned, one built in memory as signed).
            const bool wholeNumber =
                port != http->end() && (port->is_number_unsigned() || (port->is_number_integer() && *port >= 0));
            if (wholeNumber) {
                const uint64_t value = port->get<uint64_t>();
                if (value <= 0xFFFF) {
                    m_port = static_cast<uint16_t>(value);
                    LOG_DEBUG("HTTP service port configured: {}", m_port);
                } else {
                    LOG_WARN("HTTP service port {} is not a TCP port, using {}", value, m_port);
                }
            }
            const auto ip = http->find("ip");
            if (ip != http->end() && ip->is_string()) {
                m_address = stl::String(ip->get<std::string>().c_str());
                LOG_DEBUG("HTTP service IP configured: {}", m_address);
            }
            m_access.origins().loadListedOrigins(*http);
            const ApiKeySetting key = ApiKeySetting::read(*http);
            m_access.setKey(key.key);
            m_keyRefusal = key.refusal;
            if (!m_keyRefusal.empty()) {
                LOG_ERROR("HTTP API key refused: {}; requests from other hosts than the station are refused",
                          m_keyRefusal);
            } else if (m_access.keyConfigured()) {
                LOG_DEBUG("HTTP API key configured");
            }
        }
    } catch (const std::exception& e) {
        LOG_WARN("Failed to load HTTP service config: {}, using defaults", e.what());
    } catch (...) {
        LOG_WARN("Failed to load HTTP service config, using defaults");
    }
    m_access.origins().setApiPort(m_port);
    LOG_DEBUG("HTTP service will listen on {}:{}", m_address, m_port);
}

void ZARNHTTPService::ZARNHTTPServiceImpl::init()
{
    security::RateLimiter& limiter = security::RateLimiter::instance();
    limiter.configure(security::RateLimiter::kDefaultRequestsPerMinute, security::RateLimiter::kDefaultBurst);
    limiter.addExemption("127.0.0.1");
    limiter.addExemption("::1");

    m_server.set_default_headers(defaultHeaders());
    m_server.new_task_queue = [this] {
        m_connections.start();
        return new AcceptQueue(m_connections, m_refusals);
    };
    // Address reuse only: the library's default also sets SO_REUSEPORT, which would let a second
    // server bind a port that is in use instead of failing.
    m_server.set_socket_options([this](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        m_listenSocket = sock;
    });
    m_server.set_tcp_nodelay(true);
    m_server.set_read_timeout(kReadTimeoutSec, 0);
    m_server.set_write_timeout(kWriteTimeoutSec, 0);
    m_server.set_idle_interval(0, kIdleIntervalUsec);
    m_server.set_keep_alive_max_count(kKeepAliveMaxRequests);
    m_server.set_keep_alive_timeout(kKeepAliveTimeoutSec);
    m_server.set_payload_max_length(kMaxBodyBytes);

    m_server.set_error_handler(
        [](const httplib::Request& request, httplib::Response& response) { handleError(request, response); });
    m_server.set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                      std::exception_ptr error) { handleException(request, response, error); });
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return handlePreRouting(request, response);
    });
    m_server.set_post_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) { handlePostRouting(request, response); });

    // Every request of a known method reaches dispatch(), which looks its exact path up in the
    // router; one pattern per method keeps the library from matching 153 expressions in turn.
    const auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    m_server.Get(".*", dispatcher);
    m_server.Post(".*", dispatcher);
    m_server.Delete(".*", dispatcher);
    LOG_DEBUG("HTTP service routes registered: {} of {}", m_router.size(), kRouteCount);
}

bool ZARNHTTPService::ZARNHTTPServiceImpl::bind()
{
    LOG_INFO("Starting HTTP server on {}:{}", m_address, m_port);
    bool bound = false;
    if (m_port == 0) {
        const int chosen = m_server.bind_to_any_port(m_address.c_str());
        if (chosen > 0 && chosen <= 0xFFFF) {
            m_port = static_cast<uint16_t>(chosen);
            bound = true;
        }
    } else {
        bound = m_server.bind_to_port(m_address.c_str(), m_port);
    }
    if (!bound) {
        LOG_ERROR("HTTP server could not be started on {}:{}", m_address, m_port);
        return false;
    }
    m_access.origins().setApiPort(m_port);
    // The library listens with its own small backlog; listening again on the bound socket sets ours.
    if (m_listenSocket >= 0 && ::listen(m_listenSocket, kListenBacklog) != 0) {
        LOG_WARN("HTTP server keeps the library's listen backlog: {}", std::strerror(errno));
    }
    return true;
}

void ZARNHTTPService::ZARNHTTPServiceImpl::run()
{
    m_listening.store(true);
    try {
        if (!m_server.listen_after_bind()) {
            LOG_ERROR("HTTP server on {}:{} stopped after a socket error", m_address, m_port);
        }
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", __LINE__);
    }
    LOG_INFO("HTTP server stopped.");
    m_listening.store(false);
}

void ZARNHTTPService::ZARNHTTPServiceImpl::stop()
{
    m_server.closeListenSocket();
    for (int i = 0; i < kServerStopPolls; ++i) {
        if (!m_listening.load() && !m_server.is_running()) {
            return;
        }
        stl::thread::sleepFor(kStopPollMs);
    }
    LOG_WARN("HTTP server did not stop within timeout");
}

void ZARNHTTPService::ZARNHTTPServiceImpl::allowOrigin(const BrowserHeaders& headers, httplib::Response& response) const
{
    if (m_access.origins().isForeignPage(headers)) {
        return;
    }
    if (!headers.hasOrigin) {
        response.set_header("Access-Control-Allow-Origin", "*");
        return;
    }
    // Not a foreign page: the origin is the station's own or a listed one.
    response.set_header("Access-Control-Allow-Origin", headers.origin);
    response.set_header("Vary", "Origin");
}

httplib::Server::HandlerResponse ZARNHTTPService::ZARNHTTPServiceImpl::handlePreRouting(const httplib::Request& request,
                                                                                        httplib::Response& response)
{
    // Read once: the CORS answer and the admission both look at them.
    const BrowserHeaders headers = BrowserHeaders::read(request.headers);
    allowOrigin(headers, response);
    unsigned int retryMs = 0;
    if (!security::RateLimiter::instance().allow(request.remote_addr, retryMs)) {
        m_refusals.note(request.remote_addr, RefusalLog::KindE::RateLimited, retryMs);
        response.status = 429;
        response.set_content("{\"error\":\"rate_limit_exceeded\",\"retry_after_ms\":" + std::to_string(retryMs) + "}",
                             kJsonContentType);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method == "OPTIONS") {
        // Browser preflight: the default headers are the answer.
        response.status = 204;
        return httplib::Server::HandlerResponse::Handled;
    }
    // A request from the station's own address that a browser sent for a page of another site
    // needs the key like one from another host: the page must not act as the station.
    if (!m_access.admits(request.remote_addr, request.method, request.path, request.get_header_value(kApiKeyHeader),
                         headers)) {
        m_refusals.note(request.remote_addr, RefusalLog::KindE::Unauthorized);
        response.status = 401;
        setJsonReply(response, statusReply("unauthorized"));
        return httplib::Server::HandlerResponse::Handled;
    }
    markBodyless(request);
    return httplib::Server::HandlerResponse::Unhandled;
}

void ZARNHTTPService::ZARNHTTPServiceImpl::handleError(const httplib::Request& request, httplib::Response& response)
{
    printRequest(request);
    if (!response.body.empty() && (response.status == 429 || response.status == 401)) {
        // Refusals of the admission hook are summarised by the refusal log.
        printRequestEnd(request);
        return;
    }
    if (!response.body.empty()) {
        LOG_WARN("HTTP service error [{}] handler-set status={} for {} (body preserved)", __LINE__, response.status,
                 request.path);
        printRequestEnd(request);
        return;
    }
    LOG_WARN("HTTP service error [{}] {}", __LINE__, stlErrorToString(stl::ErrorE::UnknownError));
    response.status = 500;
    response.set_content(kGeneralErrorBody, kJsonContentType);
    LOG_ERROR("Request: {} NOT processed", request.path);
    printRequestEnd(request);
}

void ZARNHTTPService::ZARNHTTPServiceImpl::handleException(const httplib::Request& request, httplib::Response& response,
                                                           const std::exception_ptr& /*error*/)
{
    printRequest(request);
    LOG_WARN("HTTP service exception [{}] {}", __LINE__, stlErrorToString(stl::ErrorE::UnknownError));
    response.status = 500;
    response.set_content(kGeneralErrorBody, kJsonContentType);
    LOG_ERROR("Request: {} NOT processed (exception)", request.path);
    printRequestEnd(request);
}

void ZARNHTTPService::ZARNHTTPServiceImpl::handlePostRouting(const httplib::Request& request,
                                                             httplib::Response& response)
{
    if (!logging::getLogger()->should_log(spdlog::level::debug)) {
        return;
    }
    // A reply may carry a secret (a pairing code): the logged form has it masked.
    const std::string body = responseBodyForLog(response.body);
    if (body.size() <= kLoggedBodyBytes) {
        LOG_DEBUG("HTTP response: {} ({} bytes) — {}", request.path, body.size(), body);
    } else {
        LOG_DEBUG("HTTP response: {} ({} bytes) — {}...[truncated]", request.path, body.size(),
                  fmt::string_view(body.data(), kLoggedBodyBytes));
    }
}

void ZARNHTTPService::ZARNHTTPServiceImpl::dispatch(const httplib::Request& request, httplib::Response& response) const
{
    const Handler* handler = m_router.find(request.method, request.path);
    if (handler == nullptr) {
        response.status = 404;  // no body: the error hook turns it into the general error
        return;
    }
    (*handler)(request, response);
}

ZARNHTTPService& ZARNHTTPService::instance()
{
    static ZARNHTTPService s_instance;
    return s_instance;
}

ZARNHTTPService::ZARNHTTPService() : ZARNHTTPService(buildApiRouter())
{
}

ZARNHTTPService::ZARNHTTPService(Router routes)
    : Runnable(stl::String("HTTP")), m_impl(new ZARNHTTPServiceImpl(std::move(routes)))
{
    m_impl->loadConfig();
    m_impl->init();
}

ZARNHTTPService::~ZARNHTTPService()
{
    if (running()) {
        stop();
    }
}

bool ZARNHTTPService::start(DeviceManager& deviceManager)
{
    if (running()) {
        return true;
    }
    m_deviceManager.store(&deviceManager);
    try {
        if (!m_impl->bind()) {
            return false;
        }
        if (!Runnable::start(&ZARNHTTPService::worker, this)) {
            m_impl->m_server.closeListenSocket();
            return false;
        }
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", __LINE__);
        m_impl->m_server.closeListenSocket();
        return false;
    }
    return true;
}

void ZARNHTTPService::stop()
{
    if (!m_impl) {
        return;
    }
    try {
        LOG_DEBUG("Signaling HTTP server to stop...");
        m_impl->stop();
        for (int i = 0; i < kThreadStopPolls && running(); ++i) {
            stl::thread::sleepFor(kStopPollMs);
        }
        if (!running()) {
            RunnableBase::stop();
        } else {
            LOG_WARN("HTTP service thread did not stop in {}ms, forcing stop", kThreadStopPolls * kStopPollMs);
            stopWithTimeout(0);
        }
    } catch (const std::exception& e) {
        LOG_CRITICAL("HTTP service error: {}", e.what());
    } catch (...) {
        LOG_ERROR("HTTP service error [{}] Unknown exception", __LINE__);
    }
}

DeviceManager& ZARNHTTPService::deviceManager()
{
    DeviceManager* manager = m_deviceManager.load();
    stl::_Assert(manager != nullptr, "zarn_http_service", __LINE__);
    return *manager;
}

const stl::String& ZARNHTTPService::address() const
{
    return m_impl->m_address;
}

uint16_t ZARNHTTPService::port() const
{
    return m_impl->m_port;
}

bool ZARNHTTPService::apiKeyConfigured() const
{
    return m_impl->m_access.keyConfigured();
}

const std::string& ZARNHTTPService::apiKeyRefusal() const
{
    return m_impl->m_keyRefusal;
}

void ZARNHTTPService::worker(const stl::RunnableBase::Params* params, ZARNHTTPService* self)
{
    stl::_Assert(params != nullptr && self != nullptr && self->m_impl, "zarn_http_service", __LINE__);
    self->m_impl->run();
}

}  // namespace zarn::http
