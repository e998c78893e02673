#include "zarn/ws/lws_client.h"

#include <algorithm>
#include <cstring>

#include <libwebsockets.h>
#include <openssl/ssl.h>

namespace zarn::ws::lws {

struct Client::KeepaliveTimer {
    lws_sorted_usec_list_t sul;  // first member: the library hands back its address
    Client* client;
};

namespace {

std::atomic<LogSink> s_logSink{nullptr};
// The client whose service loop runs on this thread: its callbacks may ask for a write directly.
thread_local const Client* t_serving = nullptr;
std::once_flag s_logOnce;

void emitLog(int level, const char* line)
{
    const LogSink sink = s_logSink.load();
    if (sink == nullptr || line == nullptr) {
        return;
    }
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    int mapped = 0;
    if (level & LLL_ERR) {
        mapped = 3;
    } else if (level & LLL_WARN) {
        mapped = 2;
    } else if (level & LLL_NOTICE) {
        mapped = 1;
    }
    sink(mapped, text.c_str());
}

int libraryCallback(struct ::lws* wsi, enum lws_callback_reasons reason, void* /*user*/, void* in, size_t len)
{
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    Client* client = context != nullptr ? static_cast<Client*>(lws_context_user(context)) : nullptr;
    if (client == nullptr) {
        return 0;
    }
    return client->handleCallback(wsi, static_cast<int>(reason), in, len);
}

}  // namespace

void setLogSink(LogSink sink)
{
    s_logSink.store(sink);
}

Client::~Client()
{
    close();
}

void Client::setOnReceive(ReceiveFn fn)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_onReceive = std::move(fn);
}

void Client::setOnClosed(ClosedFn fn)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_onClosed = std::move(fn);
}

void Client::setOnError(ErrorFn fn)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_onError = std::move(fn);
}

void Client::setState(State state)
{
    m_state.store(state);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
    }
    m_stateCv.notify_all();
    wakeWaiters();
}

void Client::wakeWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
    }
    m_roomCv.notify_all();
}

void Client::wake()
{
    std::lock_guard<std::mutex> lock(m_contextMutex);
    if (m_context != nullptr) {
        lws_cancel_service(m_context);
    }
}

stl::ErrorE Client::connect(const ClientConfig& config, std::chrono::milliseconds timeout,
                            const std::atomic<bool>* cancel)
{
    // Read before anything else: a close() from here on cuts this connect short.
    const uint64_t closes = m_closes.load();
    const auto cancelled = [&] { return (cancel != nullptr && cancel->load()) || m_closes.load() != closes; };
    {
        std::lock_guard<std::mutex> owner(m_ownerMutex);
        State expected = State::Disconnected;
        if (!m_state.compare_exchange_strong(expected, State::Connecting)) {
            return stl::ErrorE::InvalidState;
        }
        // A connection that the peer ended leaves its service thread running until the next close.
        joinServiceLocked();
        if (cancelled()) {
            setState(State::Disconnected);
            return stl::ErrorE::OperationCanceled;
        }
        m_state.store(State::Connecting);  // the old context's close events may have changed it
        std::call_once(s_logOnce, [] { lws_set_log_level(LLL_ERR | LLL_WARN, emitLog); });

        m_config = config;
        if (m_config.host.empty()) {
            m_config.host = m_config.address;
        }
        if (m_config.origin.empty()) {
            m_config.origin = m_config.host;
        }
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_started = false;
            m_startResult = stl::ErrorE::Ok;
        }
        m_running.store(true);
        m_thread = std::thread([this] { serviceLoop(); });
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    stl::ErrorE startResult;
    bool open;
    bool stopped;
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        m_stateCv.wait_until(lock, deadline, [&] {
            return cancelled() ||
                   (m_started && (m_startResult != stl::ErrorE::Ok || m_state.load() != State::Connecting));
        });
        stopped = cancelled();
        startResult = m_startResult;
        open = !stopped && m_started && m_state.load() == State::Connected;
    }
    if (open) {
        return stl::ErrorE::Ok;
    }
    close();
    if (stopped) {
        return stl::ErrorE::OperationCanceled;
    }
    return startResult != stl::ErrorE::Ok ? startResult : stl::ErrorE::ConnectionError;
}

void Client::joinServiceLocked()
{
    m_running.store(false);
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
}

void Client::close()
{
    // First the signal, without the owner lock: a connect() waiting for its connection wakes,
    // gives up and leaves the joining to whichever close() holds that lock.
    m_closes.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
    }
    m_stateCv.notify_all();

    std::lock_guard<std::mutex> owner(m_ownerMutex);
    if (m_thread.joinable() && m_state.load() != State::Disconnected) {
        m_state.store(State::Closing);
    }
    joinServiceLocked();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.clear();
    }
    m_wantWrite.store(false);
    setState(State::Disconnected);
}

void Client::serviceLoop()
{
    t_serving = this;
    lws_protocols protocols[2];
    std::memset(protocols, 0, sizeof(protocols));
    protocols[0].name = m_config.subProtocol.empty() ? "default" : m_config.subProtocol.c_str();
    protocols[0].callback = libraryCallback;
    protocols[0].rx_buffer_size = m_config.rxBufferSize;

    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = protocols;
    info.user = this;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    if (m_config.useTls) {
        const long noOldTls = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
        info.ssl_options_set = noOldTls;
        info.ssl_client_options_set = noOldTls;
        if (!m_config.clientCertFile.empty()) {
            info.client_ssl_cert_filepath = m_config.clientCertFile.c_str();
        }
        if (!m_config.clientKeyFile.empty()) {
            info.client_ssl_private_key_filepath = m_config.clientKeyFile.c_str();
        }
        if (m_config.verifyServer && !m_config.caFile.empty()) {
            info.client_ssl_ca_filepath = m_config.caFile.c_str();
            if (m_config.caFileOnly) {
                info.options |= LWS_SERVER_OPTION_DISABLE_OS_CA_CERTS;
            }
        }
    }

    lws_context* context = lws_create_context(&info);
    if (context == nullptr) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_started = true;
        m_startResult = stl::ErrorE::NotInitialized;
        m_stateCv.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_contextMutex);
        m_context = context;
    }

    lws_client_connect_info connectInfo;
    std::memset(&connectInfo, 0, sizeof(connectInfo));
    connectInfo.context = context;
    connectInfo.address = m_config.address.c_str();
    connectInfo.port = m_config.port;
    connectInfo.path = m_config.path.c_str();
    connectInfo.host = m_config.host.c_str();
    connectInfo.origin = m_config.origin.c_str();
    connectInfo.protocol = m_config.subProtocol.empty() ? nullptr : m_config.subProtocol.c_str();
    connectInfo.local_protocol_name = protocols[0].name;
    connectInfo.pwsi = &m_wsi;
    if (m_config.useTls) {
        connectInfo.ssl_connection = LCCSCF_USE_SSL;
        if (!m_config.verifyServer) {
            connectInfo.ssl_connection |= LCCSCF_ALLOW_SELFSIGNED | LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK |
                                          LCCSCF_ALLOW_INSECURE | LCCSCF_ALLOW_EXPIRED;
        } else if (m_config.skipHostnameCheck) {
            connectInfo.ssl_connection |= LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK;
        }
    }
    // No ping and no hang-up of the library's own (without a policy it pings every 5 minutes):
    // the keepalive is this client's, see onKeepaliveTimer.
    lws_retry_bo_t retryPolicy;
    std::memset(&retryPolicy, 0, sizeof(retryPolicy));
    connectInfo.retry_and_idle_policy = &retryPolicy;
    KeepaliveTimer keepalive;
    std::memset(&keepalive.sul, 0, sizeof(keepalive.sul));
    keepalive.client = this;
    m_keepalive = &keepalive;
    m_closeStatus.store(0);
    const bool initiated = lws_client_connect_via_info(&connectInfo) != nullptr;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_started = true;
        m_startResult = initiated ? stl::ErrorE::Ok : stl::ErrorE::ConnectionError;
        m_stateCv.notify_all();
    }

    while (initiated && m_running.load()) {
        if (lws_service(context, 0) < 0) {
            break;
        }
    }

    lws_sul_cancel(&keepalive.sul);
    m_keepalive = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_contextMutex);
        m_context = nullptr;
    }
    lws_context_destroy(context);
    m_wsi = nullptr;
}

int Client::handleCallback(struct ::lws* wsi, int reason, void* in, size_t len)
{
    switch (static_cast<enum lws_callback_reasons>(reason)) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR: {
        const std::string message = in != nullptr && len > 0 ? std::string(static_cast<const char*>(in),
                                                                           strnlen(static_cast<const char*>(in), len))
                                                             : std::string("Connection error");
        m_wsi = nullptr;
        setState(State::Error);
        ErrorFn fn;
        {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            fn = m_onError;
        }
        if (fn) {
            fn(message);
        }
        break;
    }
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        m_opened = std::chrono::steady_clock::now();
        m_pingDue = false;
        m_pingOutstanding = false;
        if (m_config.pingIntervalSec > 0) {
            armKeepalive(std::chrono::seconds(m_config.pingIntervalSec));
        }
        setState(State::Connected);
        break;
    case LWS_CALLBACK_CLIENT_CLOSED: {
        m_wsi = nullptr;
        if (m_keepalive != nullptr) {
            lws_sul_cancel(&m_keepalive->sul);
        }
        const bool ours = !m_running.load();
        setState(ours ? State::Closing : State::Disconnected);
        if (ours) {
            break;
        }
        ClosedFn fn;
        {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            fn = m_onClosed;
        }
        if (fn) {
            fn();
        }
        break;
    }
    case LWS_CALLBACK_CLIENT_RECEIVE_PONG:
        m_heard.store(std::chrono::steady_clock::now().time_since_epoch().count());
        break;
    case LWS_CALLBACK_CLIENT_RECEIVE: {
        m_heard.store(std::chrono::steady_clock::now().time_since_epoch().count());
        if (in == nullptr || len == 0) {
            break;
        }
        ReceiveFn fn;
        {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            fn = m_onReceive;
        }
        if (fn) {
            fn(static_cast<const uint8_t*>(in), len, lws_is_first_fragment(wsi) != 0, lws_is_final_fragment(wsi) != 0);
        }
        break;
    }
    case LWS_CALLBACK_CLIENT_WRITEABLE: {
        const uint16_t status = m_closeStatus.load();
        if (status != 0) {
            lws_close_reason(wsi, static_cast<enum lws_close_status>(status), nullptr, 0);
            return -1;
        }
        if (m_pingDue) {
            m_pingDue = false;
            if (!writePing(wsi)) {
                return -1;
            }
            if (lws_send_pipe_choked(wsi)) {
                lws_callback_on_writable(wsi);
                break;
            }
        }
        writeQueued(wsi);
        break;
    }
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        if (m_wsi != nullptr && (m_wantWrite.exchange(false) || m_closeStatus.load() != 0)) {
            lws_callback_on_writable(m_wsi);
        }
        break;
    case LWS_CALLBACK_CLIENT_FILTER_PRE_ESTABLISH: {
        if (!m_config.requireSubProtocol || m_config.subProtocol.empty()) {
            break;
        }
        char chosen[128];
        const int length = lws_hdr_copy(wsi, chosen, sizeof(chosen), WSI_TOKEN_PROTOCOL);
        if (length <= 0 || m_config.subProtocol != std::string(chosen, static_cast<size_t>(length))) {
            emitLog(LLL_ERR, ("Server did not agree to the sub-protocol " + m_config.subProtocol).c_str());
            return 1;
        }
        break;
    }
    case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
        if (in == nullptr) {
            break;
        }
        auto** position = static_cast<unsigned char**>(in);
        unsigned char* end = *position + len;
        for (const auto& [name, value] : m_config.extraHeaders) {
            const std::string field = name + ":";
            if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(field.c_str()),
                                            reinterpret_cast<const unsigned char*>(value.data()),
                                            static_cast<int>(value.size()), position, end) != 0) {
                return -1;
            }
        }
        break;
    }
    case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS: {
        auto* sslContext = static_cast<SSL_CTX*>(in);
        if (sslContext == nullptr) {
            break;
        }
        SSL_CTX_set_min_proto_version(sslContext, TLS1_2_VERSION);
        if (!m_config.tlsGroups.empty() && SSL_CTX_set1_groups_list(sslContext, m_config.tlsGroups.c_str()) != 1) {
            emitLog(LLL_ERR, ("Failed to set client TLS groups: " + m_config.tlsGroups).c_str());
        }
        break;
    }
    case LWS_CALLBACK_WSI_DESTROY:
        if (wsi == m_wsi) {
            m_wsi = nullptr;
        }
        break;
    default:
        break;
    }
    return 0;
}

void Client::keepaliveFired(struct lws_sorted_usec_list* sul)
{
    reinterpret_cast<KeepaliveTimer*>(sul)->client->onKeepaliveTimer();
}

void Client::armKeepalive(std::chrono::steady_clock::duration delay)
{
    if (m_keepalive == nullptr || m_context == nullptr) {
        return;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    lws_sul_schedule(m_context, 0, &m_keepalive->sul, keepaliveFired, std::max<lws_usec_t>(us, 1000));
}

// A ping after pingIntervalSec without a word from the peer (a message or a pong); when the peer
// is still not heard within the pong wait after it, the connection is gone and is closed.
void Client::onKeepaliveTimer()
{
    if (m_wsi == nullptr || m_state.load() != State::Connected || m_config.pingIntervalSec == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto heard = std::max(lastHeard(), m_opened);
    const std::chrono::steady_clock::duration interval = std::chrono::seconds(m_config.pingIntervalSec);
    const std::chrono::steady_clock::duration wait =
        m_config.pongWaitSec > 0 ? std::chrono::seconds(m_config.pongWaitSec) : interval;
    if (m_pingOutstanding && heard >= m_pingSentAt) {
        m_pingOutstanding = false;
    }
    if (m_pingOutstanding) {
        if (now - m_pingSentAt >= wait) {
            emitLog(LLL_WARN, "No answer to the keepalive ping: closing the connection");
            lws_set_timeout(m_wsi, PENDING_TIMEOUT_WS_PONG_CHECK_GET_PONG, LWS_TO_KILL_ASYNC);
            return;
        }
        armKeepalive(m_pingSentAt + wait - now);
        return;
    }
    if (now - heard >= interval) {
        m_pingDue = true;
        m_pingOutstanding = true;
        m_pingSentAt = now;
        lws_callback_on_writable(m_wsi);
        armKeepalive(wait);
        return;
    }
    armKeepalive(heard + interval - now);
}

bool Client::writePing(struct ::lws* wsi)
{
    // An empty ping from this client's own buffer, never from the library's.
    m_writeBuffer.assign(LWS_PRE + 1, 0);
    if (lws_write(wsi, m_writeBuffer.data() + LWS_PRE, 0, LWS_WRITE_PING) < 0) {
        emitLog(LLL_ERR, "Failed to write the keepalive ping");
        return false;
    }
    return true;
}

void Client::writeQueued(struct ::lws* wsi)
{
    // The queue mutex is not held while writing: a failing write may close the connection and
    // report it through the callback on this thread, which wakes the senders under that mutex.
    bool more = false;
    for (unsigned written = 0; written < m_config.writesPerCallback; ++written) {
        if (written > 0 && lws_send_pipe_choked(wsi)) {
            more = true;
            break;
        }
        Outgoing message;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_queue.empty()) {
                break;
            }
            message = std::move(m_queue.front());
            m_queue.pop_front();
            more = !m_queue.empty();
        }
        m_roomCv.notify_all();
        m_writeBuffer.resize(LWS_PRE + message.bytes.size());
        std::memcpy(m_writeBuffer.data() + LWS_PRE, message.bytes.data(), message.bytes.size());
        const int result = lws_write(wsi, m_writeBuffer.data() + LWS_PRE, message.bytes.size(),
                                     m_config.textMessages ? LWS_WRITE_TEXT : LWS_WRITE_BINARY);
        if (result < 0 || static_cast<size_t>(result) < message.bytes.size()) {
            emitLog(LLL_ERR, result < 0 ? "Failed to write WebSocket data" : "Partial WebSocket write");
            return;
        }
    }
    if (more) {
        lws_callback_on_writable(wsi);
    }
}

stl::ErrorE Client::enqueueLocked(std::vector<uint8_t>& message, uint8_t priority)
{
    auto position = m_queue.end();
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->priority < priority) {
            position = it;
            break;
        }
    }
    m_queue.insert(position, Outgoing{priority, std::move(message)});
    return stl::ErrorE::Ok;
}

stl::ErrorE Client::send(std::vector<uint8_t> message, uint8_t priority)
{
    if (!isConnected()) {
        return stl::ErrorE::ConnectionError;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.size() >= m_config.queueCapacity) {
            return stl::ErrorE::OpWouldBlock;
        }
        enqueueLocked(message, priority);
    }
    if (t_serving == this && m_wsi != nullptr) {
        // From one of this connection's own callbacks (an answer sent as a frame arrives):
        // no wake of the loop it runs in.
        lws_callback_on_writable(m_wsi);
        return stl::ErrorE::Ok;
    }
    m_wantWrite.store(true);
    wake();
    return stl::ErrorE::Ok;
}

stl::ErrorE Client::sendWait(std::vector<uint8_t> message, uint8_t priority,
                             std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
{
    return sendWaitBelow(std::move(message), priority, m_config.queueCapacity, deadline, cancel);
}

stl::ErrorE Client::sendWaitBelow(std::vector<uint8_t> message, uint8_t priority, size_t limit,
                                  std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
{
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        const size_t room = std::min(limit, m_config.queueCapacity);
        const auto ready = [&] {
            return (cancel != nullptr && cancel->load()) || !isConnected() || m_queue.size() < room;
        };
        if (!m_roomCv.wait_until(lock, deadline, ready)) {
            return stl::ErrorE::OpWouldBlock;
        }
        if (cancel != nullptr && cancel->load()) {
            return stl::ErrorE::OperationCanceled;
        }
        if (!isConnected()) {
            return stl::ErrorE::ConnectionError;
        }
        enqueueLocked(message, priority);
    }
    m_wantWrite.store(true);
    wake();
    return stl::ErrorE::Ok;
}

void Client::requestClose(uint16_t status)
{
    m_closeStatus.store(status);
    wake();
}

size_t Client::queued() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queue.size();
}

}  // namespace zarn::ws::lws
