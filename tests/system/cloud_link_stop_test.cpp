// ctest-labels: concurrency
// ctest-timeout: 300
// Stopping the built firmware's cloud link at any moment: POST /cloud/stop during a connect to a
// server that accepts TCP and never speaks TLS (or drops at once, so that the worker also sits in
// its reconnect pause) returns promptly and the next start works; a stop during a long "execute"
// ends the command's whole process group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait.h"
#include "system/cloud_link_fixture.h"

namespace zarn::test {
namespace {

using nlohmann::json;

// Accepts TCP connections on loopback and never sends a byte: every second connection is held
// open (the TLS handshake waits), the others are closed at once (the connect fails).
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 64) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "listener: " << errno;
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentListener()
    {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (const int fd : m_held) {
            ::close(fd);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }
    unsigned accepted() const { return m_accepted.load(); }

private:
    void run()
    {
        while (!m_stop.load()) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            if (m_accepted.fetch_add(1) % 2 == 0) {
                m_held.push_back(fd);
            } else {
                ::close(fd);
            }
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_accepted{0};
    std::vector<int> m_held;  // listener thread until joined
    std::thread m_thread;
};

using CloudLinkStopTest = CloudLinkFixture;

TEST_F(CloudLinkStopTest, StopDuringAConnectIsPromptAndTheNextStartWorks)
{
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    writeConfig("127.0.0.1", silent.port());
    startFirmware();
    ASSERT_TRUE(m_firmware->waitForOutput("Connecting to WebSocket server", kCloudStartMs)) << m_firmware->output();

    std::mt19937 random(47);
    std::uniform_int_distribution<int> moment(0, 800);
    constexpr int kRounds = 50;
    long slowest = 0;
    for (int round = 0; round < kRounds; ++round) {
        const HttpReply started = post("/cloud/start");
        ASSERT_EQ(started.status, 200) << "round " << round << ": " << started.body << m_firmware->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        const auto before = SteadyClock::now();
        const HttpReply stopped = post("/cloud/stop");
        const long took = msSince(before);
        ASSERT_EQ(stopped.status, 200) << "round " << round << ": " << stopped.body;
        EXPECT_LT(took, 1500) << "round " << round;
        slowest = std::max(slowest, took);
    }
    std::cout << "slowest stop: " << slowest << " ms\n";
    EXPECT_GT(silent.accepted(), static_cast<unsigned>(kRounds / 2)) << "the stops landed during connects";
    EXPECT_FALSE(m_firmware->outputContains("did not stop within")) << m_firmware->output();
    const HttpReply last = post("/cloud/start");
    EXPECT_EQ(last.status, 200) << last.body;
    EXPECT_EQ(m_firmware->stop(), 0) << m_firmware->output();
    m_firmware.reset();
}

TEST_F(CloudLinkStopTest, StopEndsARunningExecuteAndItsProcessGroup)
{
    m_peer->command({{"cmd", "autoreply"}, {"json", {{"data", {{"accepted", true}}}}}});
    startFirmware();
    acceptStation();
    const std::string pidFile = m_dir.file("execute.pid");
    const json request = {{"cmd", "device.execute"},
                          {"args", {{"command", "echo $$ > " + pidFile + "; sleep 30; echo done"}}}};
    m_peer->command(
        {{"cmd", "frame"}, {"streamId", 900}, {"flags", 0x0d}, {"payload", CloudPeer::toHex(request.dump())}});
    ASSERT_TRUE(m_peer->waitFor([&] { return !readFile(pidFile).empty(); }, 10000)) << m_firmware->output();
    const pid_t shell = static_cast<pid_t>(std::stol(readFile(pidFile)));
    ASSERT_EQ(::kill(-shell, 0), 0) << "the command's group runs";

    const auto before = SteadyClock::now();
    const HttpReply stopped = post("/cloud/stop");
    const long took = msSince(before);
    EXPECT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_LT(took, 1500);
    std::cout << "stop during execute: " << took << " ms\n";
    // The shell and its sleep are gone (reaped by the firmware).
    EXPECT_TRUE(m_peer->waitFor([&] { return ::kill(-shell, 0) != 0 && errno == ESRCH; }, 2000));

    const size_t identified = m_peer->requests("identify").size();
    EXPECT_EQ(post("/cloud/start").status, 200);
    EXPECT_TRUE(m_peer->waitFor([&] { return m_peer->requests("identify").size() > identified; }, 20000))
        << m_firmware->output();
}

}  // namespace
}  // namespace zarn::test
