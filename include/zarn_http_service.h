// The REST API of the station: one HTTP server (plain HTTP) on the "services"/"http" listen
// address and port (default 0.0.0.0:25430), with a pool of 32 request workers, the per-address
// admission limit, the API key check for other hosts and for pages of other sites, CORS headers
// for the station's own origins, request logging and fixed failure replies, and the handlers of
// every endpoint module (zarn/http/route_providers.h).
// start() binds the listen socket on the caller's thread and then runs the accept loop on the
// named worker thread "HTTP". Accepted connections wait for their requests in
// zarn/http/client_connections.h (no worker is held between requests; deadlines and limits per
// address), and refusals are logged through zarn/http/refusal_log.h.
//
// Lock: none of its own. start() and stop() belong to the service root (one thread); the routes,
// hooks and settings are fixed before the thread starts and only read by the request workers.
// Handlers run on the pool threads with no lock held and take the locks of the managers they
// call. The rate limiter's and the refusal log's locks are taken by the pre-routing hook; the
// connection table's lock by the accept thread and the workers between requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "stl/memory.h"
#include "stl/runnable.h"
#include "stl/string.h"

namespace zarn {
class DeviceManager;
}

namespace zarn::http {

class Router;

class ZARNHTTPService
    : public stl::Runnable<void (*)(const stl::RunnableBase::Params*, ZARNHTTPService*), ZARNHTTPService*> {
public:
    class ZARNHTTPServiceImpl;

    static constexpr uint16_t kDefaultPort = 25430;
    static constexpr const char* kDefaultAddress = "0.0.0.0";
    static constexpr unsigned int kWorkerThreads = 32;
    static constexpr size_t kMaxBodyBytes = 1024 * 1024;  // larger request bodies are refused

    // The process-wide service with the routes of every endpoint module; built on first use,
    // after the configuration manager was initialised (it reads the "services" section).
    static ZARNHTTPService& instance();

    // A service with the routes of every endpoint module.
    ZARNHTTPService();
    // A service with the given routes only.
    explicit ZARNHTTPService(Router routes);
    ~ZARNHTTPService() override;

    // Binds the listen socket and starts the "HTTP" thread. False, with the error "HTTP server
    // could not be started on <address>:<port>", when the address cannot be bound; false also
    // when the thread cannot be started. True at once when already running.
    bool start(DeviceManager& deviceManager);
    // Closes the listen socket, waits for the accept loop and the thread (5 s + 3 s at most) and
    // joins or, failing that, detaches the thread.
    void stop();

    // The manager handed to start(); calling it before start ends the process (assertion).
    DeviceManager& deviceManager();

    // The listen settings: the configured address and port; after a successful start with port
    // 0 the port the system chose.
    const stl::String& address() const;
    uint16_t port() const;
    // The API key for other hosts ("services"/"http"/"api_key"): whether one is configured, and why
    // the configured value was refused (a value that is no text); empty when it was not.
    bool apiKeyConfigured() const;
    const std::string& apiKeyRefusal() const;

    static void worker(const stl::RunnableBase::Params* params, ZARNHTTPService* self);

private:
    stl::UniquePtr<ZARNHTTPServiceImpl> m_impl;
    std::atomic<DeviceManager*> m_deviceManager{nullptr};
};

}  // namespace zarn::http
