// A local WebSocket server for tests at the wire: a temporary working folder whose config.json
// asks for port 0 (a free port chosen by the system), the station database, and the server
// started on it, with a WsPeer (clients of the npm package "ws") to talk to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "system/ws_peer.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"
#include "zarn_websocket_service.h"

namespace zarn::test {

class WebsocketServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WsPeer::available()) << "the npm packages of tests/system are missing (scripts/setup.sh)";
        m_cwd = std::make_unique<ScopedCwd>(m_dir.path());
        writeFile(m_dir.file("config.json"), config());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        beforeStart();
        ASSERT_TRUE(server().start());
        ASSERT_NE(server().port(), 0);
        m_peer = std::make_unique<WsPeer>();
    }

    void TearDown() override
    {
        m_peer.reset();
        server().stop();
    }

    // The text of config.json.
    virtual std::string config() const { return R"({"services":{"websocket":{"port":0}}})"; }
    // Runs after the configuration is in place and before the server starts.
    virtual void beforeStart() {}

    static ws::ZARNWebsocketService& server() { return ws::ZARNWebsocketService::instance(); }
    WsPeer& peer() { return *m_peer; }
    // Opens a client connection and waits until the server has taken it into its tables (its
    // open handler may run just after the client saw the handshake answer).
    bool connect(const std::string& id)
    {
        const size_t before = server().connections().size();
        return peer().open(id, server().port()) &&
               peer().waitFor([&] { return server().connections().size() > before; }, 3000);
    }

    // Waits until `id` has received `count` frames whose "event" is `name`.
    bool waitForFrames(const std::string& id, const std::string& name, size_t count, long timeoutMs)
    {
        return peer().waitFor([&] { return peer().count(id, name) >= count; }, timeoutMs);
    }

    static nlohmann::json parsed(const WsPeer::Frame& frame) { return nlohmann::json::parse(frame.text); }

    TempDir m_dir;
    std::unique_ptr<ScopedCwd> m_cwd;
    std::unique_ptr<WsPeer> m_peer;
};

}  // namespace zarn::test
