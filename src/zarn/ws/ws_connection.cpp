#include "zarn/ws/ws_connection.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "zarn/wire/wire_log.h"

namespace zarn::ws {

namespace {

void lwsLogToWire(int level, const char* line)
{
    wire::LogLevel mapped = wire::LogLevel::Debug;
    switch (level) {
    case 3:
        mapped = wire::LogLevel::Error;
        break;
    case 2:
        mapped = wire::LogLevel::Warning;
        break;
    case 1:
        mapped = wire::LogLevel::Info;
        break;
    default:
        break;
    }
    wire::logMessage(mapped, "[lws] %s", line);
}

}  // namespace

stl::ErrorE parseUrl(const std::string& url, WSEndpoint& out)
{
    WSEndpoint endpoint;
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        endpoint.tls = true;
        endpoint.port = 443;
        rest = url.substr(6);
    } else if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        rest = url;
    }
    std::string hostPart = rest;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        endpoint.path = rest.substr(slash);
        hostPart = rest.substr(0, slash);
    }
    endpoint.host = hostPart;
    size_t colon = hostPart.find(':');
    if (!hostPart.empty() && hostPart.front() == '[') {
        // An IPv6 literal: "[address]" with an optional ":" port after the bracket.
        const size_t close = hostPart.find(']');
        if (close == std::string::npos || (close + 1 < hostPart.size() && hostPart[close + 1] != ':')) {
            wire::logMessage(wire::LogLevel::Error, "Invalid IPv6 address in URL: %s", hostPart.c_str());
            return stl::ErrorE::InvalidArgument;
        }
        endpoint.host = hostPart.substr(1, close - 1);
        colon = close + 1 < hostPart.size() ? close + 1 : std::string::npos;
    } else if (colon != std::string::npos) {
        endpoint.host = hostPart.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string portText = hostPart.substr(colon + 1);
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol(portText.c_str(), &end, 10);
        if (end == portText.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
            wire::logMessage(wire::LogLevel::Error, "Invalid port in URL: %s", hostPart.c_str());
            return stl::ErrorE::InvalidArgument;
        }
        if (value < 0 || value > 65535) {
            wire::logMessage(wire::LogLevel::Error, "Port out of range (0-65535): %d", static_cast<int>(value));
            return stl::ErrorE::InvalidArgument;
        }
        endpoint.port = static_cast<int>(value);
    }
    out = endpoint;
    return stl::ErrorE::Ok;
}

WSConnection::WSConnection()
{
    m_client.setOnReceive([this](const uint8_t* data, size_t len, bool, bool) { handleReceive(data, len); });
    m_client.setOnError([this](const std::string& message) {
        // The library's own reason comes beside the outcome of connect(): a filter of its own.
        const std::string text = "WebSocket connection error: " + message;
        wire::logMessage(m_linkErrors.news(text) ? wire::LogLevel::Error : wire::LogLevel::Debug, "%s", text.c_str());
        handleError(message);
    });
    m_client.setOnClosed([this] {
        wire::logMessage(wire::LogLevel::Info, "WebSocket client disconnected");
        DisconnectedFn fn;
        {
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            fn = m_onDisconnected;
        }
        if (fn) {
            fn();
        }
    });
}

WSConnection::~WSConnection()
{
    disconnect();
}

WSConnection::State WSConnection::state() const
{
    switch (m_client.state()) {
    case lws::Client::State::Connecting:
        return State::Connecting;
    case lws::Client::State::Connected:
        return State::Connected;
    case lws::Client::State::Closing:
        return State::Disconnecting;
    case lws::Client::State::Error:
        return State::Error;
    default:
        return State::Disconnected;
    }
}

stl::ErrorE WSConnection::connect(const WSClientConfig& config, const std::atomic<bool>* cancel)
{
    if (m_client.state() != lws::Client::State::Disconnected) {
        wire::logMessage(wire::LogLevel::Warning, "Connection already active");
        return stl::ErrorE::InvalidState;
    }
    lws::setLogSink(&lwsLogToWire);
    WSEndpoint endpoint;
    const stl::ErrorE parsed = parseUrl(config.url, endpoint);
    if (parsed != stl::ErrorE::Ok) {
        return parsed;
    }
    m_endpoint = endpoint.host + ":" + std::to_string(endpoint.port);
    // The client tries again every few seconds while the server is away: the attempts after a
    // failed one, and the failures that repeat the one before, are debug lines.
    wire::logMessage(m_connectFailures.failing() ? wire::LogLevel::Debug : wire::LogLevel::Info,
                     "Connecting to WebSocket server: %s", m_endpoint.c_str());
    if (endpoint.tls && config.verifyServerCert && config.caChainPath.empty()) {
        logConnectFailure(wire::LogLevel::Error,
                          "Server certificate verification enabled but no CA chain path provided");
        return stl::ErrorE::InvalidArgument;
    }
    // A named file that is not there is refused here, before the library makes a context of it.
    for (const std::string* file : {&config.caChainPath, &config.clientCertPath, &config.clientKeyPath}) {
        if (endpoint.tls && !file->empty() && ::access(file->c_str(), R_OK) != 0) {
            logConnectFailure(wire::LogLevel::Error, "TLS file not readable: " + *file);
            return stl::ErrorE::InvalidArgument;
        }
    }
    if (endpoint.tls && !config.verifyServerCert) {
        const std::string remark = "Server certificate verification is off: any server can pose as " + m_endpoint;
        wire::logMessage(m_settingsRemarks.news(remark) ? wire::LogLevel::Warning : wire::LogLevel::Debug, "%s",
                         remark.c_str());
    } else {
        m_settingsRemarks.clear();
    }

    lws::ClientConfig client;
    client.address = endpoint.host;
    client.port = endpoint.port;
    client.path = endpoint.path;
    client.host = config.tlsHostName.empty() ? endpoint.host : config.tlsHostName;
    client.subProtocol = kSubProtocol;
    client.useTls = endpoint.tls;
    client.caFile = config.caChainPath;
    // The link's server is trusted through the configured chain only, never through the system
    // store (which also spares loading that store at every connect).
    client.caFileOnly = true;
    client.clientCertFile = config.clientCertPath;
    client.clientKeyFile = config.clientKeyPath;
    client.verifyServer = config.verifyServerCert;
    client.skipHostnameCheck = config.skipHostnameCheck;
    client.tlsGroups = config.tlsGroups;
    client.queueCapacity = kSendQueueFrames;
    client.writesPerCallback = kFramesPerWritable;
    client.rxBufferSize = 65592;
    // A ping after five silent minutes; a link that stays silent 10 s longer is closed.
    client.pingIntervalSec = 300;
    client.pongWaitSec = 10;

    {
        std::lock_guard<std::mutex> lock(m_cutterMutex);
        m_cutter.clear();
    }
    const stl::ErrorE result = m_client.connect(client, std::chrono::seconds(config.connectTimeoutSec), cancel);
    if (result == stl::ErrorE::Ok) {
        m_connectFailures.clear();
        m_linkErrors.clear();
        wire::logMessage(wire::LogLevel::Info, "WebSocket connection established");
    } else if (result == stl::ErrorE::OperationCanceled) {
        wire::logMessage(wire::LogLevel::Info, "WebSocket connection attempt cancelled");
    } else if (result == stl::ErrorE::NotInitialized) {
        logConnectFailure(wire::LogLevel::Error, "Failed to create libwebsockets context");
    } else {
        logConnectFailure(wire::LogLevel::Error, "WebSocket connection timeout or failed");
    }
    return result;
}

void WSConnection::logConnectFailure(wire::LogLevel level, const std::string& text)
{
    wire::logMessage(m_connectFailures.news(text) ? level : wire::LogLevel::Debug, "%s", text.c_str());
}

void WSConnection::disconnect()
{
    m_client.close();
    std::lock_guard<std::mutex> lock(m_cutterMutex);
    m_cutter.clear();
}

stl::ErrorE WSConnection::send(const uint8_t* data, size_t len, uint8_t priority)
{
    const stl::ErrorE result = m_client.send(std::vector<uint8_t>(data, data + len), priority);
    if (result == stl::ErrorE::OpWouldBlock) {
        wire::logMessage(wire::LogLevel::Warning, "Send queue full (%zu), dropping message", m_client.queued());
    }
    return result;
}

stl::ErrorE WSConnection::sendWait(const uint8_t* data, size_t len, uint8_t priority,
                                   std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
{
    return m_client.sendWait(std::vector<uint8_t>(data, data + len), priority, deadline, cancel);
}

stl::ErrorE WSConnection::sendWaitBelow(const uint8_t* data, size_t len, uint8_t priority, size_t limit,
                                        std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel)
{
    return m_client.sendWaitBelow(std::vector<uint8_t>(data, data + len), priority, limit, deadline, cancel);
}

void WSConnection::setOnMessage(MessageFn fn)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_onMessage = std::move(fn);
}

void WSConnection::setOnDisconnected(DisconnectedFn fn)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_onDisconnected = std::move(fn);
}

void WSConnection::setOnError(ErrorFn fn)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_onError = std::move(fn);
}

void WSConnection::handleReceive(const uint8_t* data, size_t len)
{
    MessageFn fn;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        fn = m_onMessage;
    }
    const auto deliver = [&fn](const uint8_t* frame, size_t frameLen) {
        if (fn) {
            fn(frame, frameLen);
        }
    };
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(m_cutterMutex);
        overflow = m_cutter.feed(data, len, deliver) == FrameCutter::Result::Overflow;
    }
    if (overflow) {
        handleError("Receive buffer overflow");
    }
}

void WSConnection::handleError(const std::string& message)
{
    ErrorFn fn;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        fn = m_onError;
    }
    if (fn) {
        fn(message);
    }
}

}  // namespace zarn::ws
