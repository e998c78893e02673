// A station for REST API tests: a temporary working folder with its own config.json (the
// "services"/"http" settings the test gives, port 0 by default so that every test gets a free
// port and tests run in parallel), the HTTP service started on it, and clients for the station
// itself (127.0.0.1) and for another host (127.0.0.2 and up, which neither the rate limiter nor
// the API key check exempts).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/http_reply.h"
#include "support/http_wire_client.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/http/router.h"
#include "zarn/zarn_device.h"
#include "zarn_http_service.h"

namespace zarn::test {

class HttpServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_service != nullptr) {
            m_service->stop();
        }
    }

    // Writes ./config.json with the given "services"/"http" object and loads it.
    void loadConfig(const nlohmann::json& http = {{"port", 0}})
    {
        writeFile(m_dir.file("config.json"), nlohmann::json{{"version", "1.0"}, {"services", {{"http", http}}}}.dump());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }

    // Starts a service of the test's own with `routes` (on the configured port).
    void startService(http::Router routes)
    {
        m_own = std::make_unique<http::ZARNHTTPService>(std::move(routes));
        m_service = m_own.get();
        ASSERT_TRUE(m_service->start(DeviceManager::instance()));
        ASSERT_NE(m_service->port(), 0);
    }

    // Starts the process-wide service with every endpoint module's routes.
    void startApiService()
    {
        m_service = &http::ZARNHTTPService::instance();
        ASSERT_TRUE(m_service->start(DeviceManager::instance()));
    }

    uint16_t port() const { return m_service->port(); }

    // A client on the station itself.
    httplib::Client local() const
    {
        httplib::Client client("127.0.0.1", port());
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(5, 0);
        client.set_tcp_nodelay(true);
        return client;
    }

    using Reply = HttpReply;

    // Requests from the station itself; a POST may take up to 15 s (a reader's firmware flash).
    Reply postRaw(const std::string& path, const std::string& body) const
    {
        httplib::Client client = local();
        client.set_read_timeout(15, 0);
        return toHttpReply(client.Post(path.c_str(), body, "application/json"));
    }
    Reply post(const std::string& path, const nlohmann::json& body) const { return postRaw(path, body.dump()); }
    Reply get(const std::string& path) const
    {
        httplib::Client client = local();
        return toHttpReply(client.Get(path.c_str()));
    }

    // One request from `sourceIp`.
    WireResponse from(const std::string& sourceIp, const WireRequest& request) const
    {
        return wireRequest(sourceIp, port(), request);
    }

    TempDir m_dir;
    ScopedCwd m_cwd{m_dir.path()};
    std::unique_ptr<http::ZARNHTTPService> m_own;
    http::ZARNHTTPService* m_service = nullptr;
};

}  // namespace zarn::test
