// ctest-timeout: 180
// The built firmware as a whole process, in a test folder on free ports: start, the stop on the
// first signal, the forced exit on the second, and the failure status of a start that cannot
// complete.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "support/firmware_process.h"
#include "support/firmware_runner.h"
#include "support/http_wire_client.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "zarn/process/process_entry.h"

namespace zarn {
namespace {

using nlohmann::json;

// Generous limits: sanitizer builds start slowly on a loaded machine.
constexpr long kStartTimeoutMs = 60000;
// The firmware ends within its 15 s supervised stop; a little more for the process teardown.
constexpr long kStopTimeoutMs = 17000;

// A listening socket that keeps a port taken for the life of the object.
class TakenPort {
public:
    TakenPort()
    {
        m_fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        int yes = 0;
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof(address);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_fd, 1);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin6_port);
    }
    ~TakenPort() { ::close(m_fd); }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class FirmwareLifecycleTest : public ::testing::Test {
protected:
    // Both listeners on ports the system chooses, unless the test names one.
    void writeConfig(uint16_t httpPort = 0, uint16_t websocketPort = 0)
    {
        const json doc = {{"services", {{"http", {{"port", httpPort}}}, {"websocket", {{"port", websocketPort}}}}}};
        test::writeFile(m_dir.file("config.json"), doc.dump());
    }

    // Fails the test when the texts are not in the output in this order.
    static void expectInOrder(const std::string& output, const std::vector<std::string>& texts)
    {
        size_t from = 0;
        for (const std::string& text : texts) {
            const size_t at = output.find(text, from);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text;
            from = at + text.size();
        }
    }

    test::TempDir m_dir;
};

TEST_F(FirmwareLifecycleTest, SigtermStopsEveryServiceInOrderAndExitsZero)
{
    writeConfig();
    test::FirmwareRunner firmware(m_dir.path());
    ASSERT_TRUE(firmware.waitForOutput("ZARN service started successfully", kStartTimeoutMs)) << firmware.output();
    firmware.signal(SIGTERM);
    ASSERT_TRUE(firmware.waitExit(kStopTimeoutMs));
    ASSERT_TRUE(firmware.exited());
    EXPECT_EQ(firmware.exitStatus(), 0);
    EXPECT_EQ(firmware.errorOutput(), "") << "SIGTERM writes nothing to standard error";
    const std::string out = firmware.output();
    expectInOrder(out, {"[Main] Stopping ZARN service .. ", "Stopping device manager services...",
                        "[DeviceManager] Stopping device manager .. ", "[DeviceManager] Device manager stopped",
                        "Stopping protocol services ..", "Protocol services stopped", "Stopping Websocket service ..",
                        "Websocket service stopped", "Stopping HTTP service ..", "HTTP service stopped",
                        "Stopping discovery client ..", "Stopping discovery server ..",
                        "Stopping Station Coordination service ..", "Stopping Sunset Scheduler ..",
                        "[Main] ZARN service stopped"});
    // A configuration with only the listen settings: the device defaults are written and applied.
    EXPECT_NE(out.find("[DeviceManager] Device config section empty, saving defaults"), std::string::npos);
    const json saved = json::parse(test::readFile(m_dir.file("config.json")));
    EXPECT_TRUE(saved["device"].contains("sync_version"));
    EXPECT_EQ(saved["services"]["http"]["port"], 0) << "the listen settings stay";
}

TEST_F(FirmwareLifecycleTest, SecondSigintForcesTheExitWithStatusOne)
{
    writeConfig();
    test::FirmwareRunner firmware(m_dir.path());
    ASSERT_TRUE(firmware.waitForOutput("ZARN service started successfully", kStartTimeoutMs));
    firmware.signal(SIGINT);
    // The handler has run once its notice is out; the stop itself starts up to 500 ms later.
    ASSERT_TRUE(firmware.waitForErrorOutput("Shutting down", 5000));
    firmware.signal(SIGINT);
    ASSERT_TRUE(firmware.waitExit(kStopTimeoutMs));
    ASSERT_TRUE(firmware.exited());
    EXPECT_EQ(firmware.exitStatus(), 1);
    EXPECT_EQ(firmware.errorOutput(), std::string(process::kShutdownNotice) + std::string(process::kForcedExitNotice));
}

TEST_F(FirmwareLifecycleTest, SigtermAfterSigintForcesTheExitSilently)
{
    writeConfig();
    test::FirmwareRunner firmware(m_dir.path());
    ASSERT_TRUE(firmware.waitForOutput("ZARN service started successfully", kStartTimeoutMs));
    firmware.signal(SIGINT);
    ASSERT_TRUE(firmware.waitForErrorOutput("Shutting down", 5000));
    firmware.signal(SIGTERM);
    ASSERT_TRUE(firmware.waitExit(kStopTimeoutMs));
    ASSERT_TRUE(firmware.exited());
    EXPECT_EQ(firmware.exitStatus(), 1);
    EXPECT_EQ(firmware.errorOutput(), std::string(process::kShutdownNotice));
}

TEST_F(FirmwareLifecycleTest, StartThatCannotCompleteExitsWith255)
{
    struct Case {
        const char* name;
        std::string failure;  // the service root's own message
    };
    const TakenPort http;
    const TakenPort websocket;
    const Case cases[] = {
        {"config", "Failed to initialize ConfigManager: "},
        {"http", "Failed to start HTTP service"},
        {"websocket", "Failed to start Websocket service"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string name = c.name;
        if (name == "config") {
            // The save's temporary file cannot be written: the default document is never saved.
            ASSERT_EQ(std::system(("mkdir -p '" + dir.file("config.json.tmp/x") + "'").c_str()), 0);
        } else {
            const json doc = {{"services",
                               {{"http", {{"port", name == "http" ? http.port() : 0}}},
                                {"websocket", {{"port", name == "websocket" ? websocket.port() : 0}}}}}};
            test::writeFile(dir.file("config.json"), doc.dump());
        }
        test::FirmwareRunner firmware(dir.path());
        ASSERT_TRUE(firmware.waitExit(kStartTimeoutMs)) << c.name;
        ASSERT_TRUE(firmware.exited()) << c.name;
        EXPECT_EQ(firmware.exitStatus(), 255) << c.name;
        const std::string out = firmware.output();
        EXPECT_NE(out.find(c.failure), std::string::npos) << c.name;
        EXPECT_NE(out.find("[Main] Could not start ZARN service!"), std::string::npos) << c.name;
        EXPECT_EQ(out.find("ZARN service started successfully"), std::string::npos) << c.name;
    }
}

TEST_F(FirmwareLifecycleTest, KilledFirmwareStartsAgainOnItsOwnFiles)
{
    writeConfig();
    uint64_t before = 0;
    {
        test::FirmwareRunner firmware(m_dir.path());
        ASSERT_TRUE(firmware.waitForOutput("ZARN service started successfully", kStartTimeoutMs));
        before = json::parse(test::readFile(m_dir.file("config.json")))["device"]["sync_version"].get<uint64_t>();
        firmware.signal(SIGKILL);
        ASSERT_TRUE(firmware.waitExit(5000));
    }
    test::FirmwareRunner again(m_dir.path());
    ASSERT_TRUE(again.waitForOutput("ZARN service started successfully", kStartTimeoutMs)) << again.output();
    EXPECT_EQ(again.output().find("Device config section empty"), std::string::npos)
        << "the saved device section is used";
    EXPECT_NE(again.output().find("[SyncVersion] Restored 0 tombstones from DB"), std::string::npos);
    again.signal(SIGTERM);
    ASSERT_TRUE(again.waitExit(kStopTimeoutMs));
    EXPECT_EQ(again.exitStatus(), 0);
    EXPECT_GE(json::parse(test::readFile(m_dir.file("config.json")))["device"]["sync_version"].get<uint64_t>(), before);
}

// The supervisor the newcomer's run command uses: it starts the firmware again after an end the
// firmware asked for (exit status 0) and never after a crash or a stop signal.
class SupervisedFirmwareTest : public FirmwareLifecycleTest {
protected:
    static std::string supervisor() { return test::sourceDir() + "/scripts/supervise.sh"; }

    // OCPP 1.6 enabled towards a CSMS that is not there: the service runs and keeps trying.
    void writeOcppConfig()
    {
        m_httpPort = test::freeTcpPort();
        const std::string csms = "ws://127.0.0.1:" + std::to_string(test::freeTcpPort());
        const json doc = {{"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", 0}}}}},
                          {"protocols",
                           {{"ocpp",
                             {{"enabled", true},
                              {"version", "1.6"},
                              {"station_id", "SUP-1"},
                              {"ocpp16", {{"server_url", csms + "/ocpp"}}},
                              {"ocpp20", {{"server_url", csms}}}}}}}};
        test::writeFile(m_dir.file("config.json"), doc.dump());
    }

    test::WireResponse request(const std::string& method, const std::string& path, const std::string& body = "")
    {
        test::WireRequest r;
        r.method = method;
        r.path = path;
        r.body = body;
        if (!body.empty()) {
            r.headers.emplace_back("Content-Type", "application/json");
        }
        return test::wireRequest("127.0.0.1", m_httpPort, r);
    }

    // Whether GET /protocols/status says the service of that wire type runs.
    bool protocolRuns(const std::string& type)
    {
        const test::WireResponse reply = request("GET", "/protocols/status");
        if (!reply.complete || reply.status != 200) {
            return false;
        }
        const json status = json::parse(reply.body, nullptr, false);
        if (!status.is_object() || !status.contains("protocols")) {
            return false;
        }
        for (const json& service : status["protocols"]) {
            if (service.value("type", "") == type) {
                return service.value("running", false);
            }
        }
        return false;
    }

    // The pids of the processes whose parent is `parent`.
    static std::vector<pid_t> childrenOf(pid_t parent)
    {
        std::vector<pid_t> children;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            return children;
        }
        while (const dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (comm) state ppid ...": the name may hold spaces, so read after its last ')'.
            const size_t close = line.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            char state = 0;
            int ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
                children.push_back(pid);
            }
        }
        ::closedir(proc);
        return children;
    }

    uint16_t m_httpPort = 0;
};

TEST_F(SupervisedFirmwareTest, VersionSwitchComesBackOnTheNewVersionAndSigintEndsTheLoop)
{
    writeOcppConfig();
    test::FirmwareRunner supervised(m_dir.path(), supervisor());
    ASSERT_TRUE(supervised.waitForOutput("ZARN service started successfully", kStartTimeoutMs))
        << supervised.output() << supervised.errorOutput();
    ASSERT_TRUE(test::eventually([&] { return protocolRuns("ocpp16"); }, 20000)) << supervised.output();

    const test::WireResponse switched =
        request("POST", "/protocols/developer", R"({"ocpp":{"enabled":true,"version":"2.0.1"}})");
    ASSERT_EQ(switched.status, 200) << switched.body;
    ASSERT_TRUE(supervised.waitForErrorOutput("[supervise] firmware asked for a restart", 30000))
        << supervised.output() << supervised.errorOutput();
    EXPECT_NE(supervised.output().find("[Protocols] Restarting for OCPP version switch"), std::string::npos);

    // The firmware started again on the saved settings: OCPP 2.0.1 runs, 1.6 does not.
    ASSERT_TRUE(test::eventually([&] { return protocolRuns("ocpp21"); }, kStartTimeoutMs))
        << supervised.output() << supervised.errorOutput();
    EXPECT_FALSE(protocolRuns("ocpp16"));

    // Ctrl+C: the firmware stops in order and the loop ends for good with its status.
    supervised.signal(SIGINT);
    ASSERT_TRUE(supervised.waitExit(kStopTimeoutMs + 5000)) << supervised.errorOutput();
    ASSERT_TRUE(supervised.exited());
    EXPECT_EQ(supervised.exitStatus(), 0);
    EXPECT_NE(supervised.errorOutput().find("[supervise] firmware stopped"), std::string::npos)
        << supervised.errorOutput();
    EXPECT_FALSE(test::waitForListener(m_httpPort, 1000)) << "no firmware is left running";
}

TEST_F(SupervisedFirmwareTest, CrashedFirmwareIsNotStartedAgain)
{
    writeConfig();
    test::FirmwareRunner supervised(m_dir.path(), supervisor());
    ASSERT_TRUE(supervised.waitForOutput("ZARN service started successfully", kStartTimeoutMs))
        << supervised.errorOutput();
    const std::vector<pid_t> firmware = childrenOf(supervised.pid());
    ASSERT_EQ(firmware.size(), 1U);
    ::kill(firmware.front(), SIGKILL);
    ASSERT_TRUE(supervised.waitExit(5000)) << supervised.errorOutput();
    ASSERT_TRUE(supervised.exited());
    EXPECT_EQ(supervised.exitStatus(), 128 + SIGKILL);
    EXPECT_NE(supervised.errorOutput().find("ended by signal 9; not starting it again"), std::string::npos)
        << supervised.errorOutput();
}

}  // namespace
}  // namespace zarn
