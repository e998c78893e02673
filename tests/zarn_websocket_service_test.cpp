#include "zarn_websocket_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/thread_wakeups.h"
#include "zarn/config_manager.h"

namespace zarn::ws {
namespace {

class ProbeEvent : public stl::event::EventBase {
public:
    ProbeEvent() : EventBase(7, stl::event::kModeReplace, stl::event::kNotPersistent) {}
    stl::UniquePtr<stl::event::EventBase> clone() const override
    {
        return stl::UniquePtr<stl::event::EventBase>(new ProbeEvent());
    }
};

TEST(ZARNWebsocketService, EmitTakesACopyAndRefusesANullEvent)
{
    ZARNWebsocketService& server = ZARNWebsocketService::instance();
    test::LogCapture log;
    const stl::UniquePtr<ProbeEvent> none;
    EXPECT_FALSE(server.emit(none));
    EXPECT_TRUE(log.contains("warning", "Cannot emit null event"));

    const stl::UniquePtr<ProbeEvent> event(new ProbeEvent());
    EXPECT_TRUE(server.emit(event));
    EXPECT_TRUE(event) << "the caller keeps its event";
    EXPECT_TRUE(log.contains("debug", "Emitting websocket event: 7"));
}

TEST(ZARNWebsocketService, StatusPushRequestIsTakenOnce)
{
    ZARNWebsocketService& server = ZARNWebsocketService::instance();
    EXPECT_FALSE(server.takeCPStatusPush());
    server.requestCPStatusPush();
    server.requestCPStatusPush();
    EXPECT_TRUE(server.takeCPStatusPush());
    EXPECT_FALSE(server.takeCPStatusPush());
}

TEST(ZARNWebsocketService, PortComesFromTheServicesSection)
{
    struct Row {
        const char* services;
        uint16_t expected;
        bool warned;
    };
    const Row rows[] = {
        {R"(null)", 25433, false},
        {R"([])", 25433, false},
        {R"({})", 25433, false},
        {R"({"websocket":7})", 25433, false},
        {R"({"websocket":{}})", 25433, false},
        {R"({"websocket":{"port":8080}})", 8080, false},
        {R"({"websocket":{"port":0}})", 0, false},
        {R"({"websocket":{"port":65535}})", 65535, false},
        {R"({"websocket":{"port":65536}})", 25433, true},
        {R"({"websocket":{"port":-80}})", 25433, false},
        {R"({"websocket":{"port":8080.5}})", 25433, false},
        {R"({"websocket":{"port":"8080"}})", 25433, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.services);
        test::LogCapture log;
        EXPECT_EQ(ZARNWebsocketService::portFromConfig(nlohmann::json::parse(row.services), 25433), row.expected);
        EXPECT_EQ(log.contains("warning", "out of range"), row.warned);
    }
    // JSON built in code holds a literal port as a signed number.
    EXPECT_EQ(ZARNWebsocketService::portFromConfig({{"websocket", {{"port", 8080}}}}, 25433), 8080);
    EXPECT_EQ(ZARNWebsocketService::portFromConfig({{"websocket", {{"port", -1}}}}, 25433), 25433);
}

// A listening TCP socket on the IPv6 wildcard address and a port the system picks.
class TakenPort {
public:
    TakenPort()
    {
        m_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 1) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot take a port";
            return;
        }
        m_port = ntohs(address.sin6_port);
    }
    ~TakenPort()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Whether a TCP connection to the loopback address and `port` is accepted.
bool accepts(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

void useConfig(test::TempDir& dir, const std::string& services)
{
    test::writeFile(dir.file("config.json"), R"({"services":)" + services + "}");
    ASSERT_EQ(ConfigManager::instance().init(dir.file("config.json")), stl::ErrorE::Ok);
}

TEST(ZARNWebsocketService, StartFailsWhenThePortIsTaken)
{
    test::TempDir dir;
    TakenPort taken;
    useConfig(dir, R"({"websocket":{"port":)" + std::to_string(taken.port()) + "}}");
    ZARNWebsocketService& server = ZARNWebsocketService::instance();
    ASSERT_EQ(server.port(), taken.port());
    test::LogCapture log;
    EXPECT_FALSE(server.start());
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(log.contains("critical", "cannot listen on port " + std::to_string(taken.port()))) << log.text();
    EXPECT_TRUE(log.contains("critical", "Address already in use")) << log.text();
    server.stop();
}

TEST(ZARNWebsocketService, SecondStartIsRefusedAndAStoppedServerStartsAgain)
{
    test::TempDir dir;
    useConfig(dir, R"({"websocket":{"port":0}})");
    ZARNWebsocketService& server = ZARNWebsocketService::instance();
    ASSERT_TRUE(server.start());
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(accepts(port));
    EXPECT_FALSE(server.start()) << "already running";

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(accepts(port)) << "the listener is closed by stop";

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(accepts(server.port()));
    server.stop();
}

TEST(ZARNWebsocketService, IdleServerThreadsSleepUntilSomethingIsDue)
{
    test::TempDir dir;
    useConfig(dir, R"({"websocket":{"port":0}})");
    ZARNWebsocketService& server = ZARNWebsocketService::instance();
    const auto before = test::threadWakeups();
    ASSERT_TRUE(server.start());
    // The first idle duty pass is five seconds away: a publish cycle of 100 ms would wake the
    // publish thread fifteen times in this window.
    EXPECT_LE(test::wakeupsOfNewThreads(before, std::chrono::milliseconds(1500)), 3);

    // The stop wakes the sleeping publish thread at once.
    const auto stopping = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace zarn::ws
