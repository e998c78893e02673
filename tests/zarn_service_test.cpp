// The service root in a test folder with free ports: the start and stop order, the required and
// warning-only steps, the status report and the cloud link operations.
#include "zarn_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/wire/wire_log.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_paths.h"
#include "zarn_websocket_service.h"

namespace zarn::network {
namespace {

using nlohmann::json;

// A listening socket that keeps a port taken for the life of the object.
class TakenPort {
public:
    TakenPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(address);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_fd, 1);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(m_fd); }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class ServiceRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        paths::setDataRoot(m_dir.file("data"));
    }
    void TearDown() override
    {
        ZARNService::s_instance.store(nullptr);
        paths::resetDataRoot();
    }

    // Writes a configuration whose services listen on ports the system picks, plus `extra` sections.
    void writeConfig(uint16_t httpPort, const json& extra = json::object())
    {
        json doc = {{"version", "1.0"},
                    {"services", {{"http", {{"ip", "127.0.0.1"}, {"port", httpPort}}}, {"websocket", {{"port", 0}}}}},
                    {"cloud_stream", {{"address", "cloud.example.test"}}}};
        for (const auto& item : extra.items()) {
            doc[item.key()] = item.value();
        }
        test::writeFile(m_dir.file("config.json"), doc.dump());
    }

    // Fails the test when the texts are not in the captured log in this order.
    static void expectInOrder(const test::LogCapture& log, const std::vector<std::string>& texts)
    {
        const std::string all = log.text();
        size_t from = 0;
        for (const std::string& text : texts) {
            const size_t at = all.find(text, from);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text;
            from = at + text.size();
        }
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(ServiceRootTest, CloudStatusTextsAndNoRoot)
{
    EXPECT_STREQ(ZARNService::cloudConnectionStatusString(), "disconnected") << "before main built the root";
    const std::pair<int, const char*> table[] = {
        {0, "connected"},     {1, "disconnected"},  {2, "certificate_not_found"},
        {3, "unknown_error"}, {4, "unknown_error"}, {-1, "unknown_error"},
    };
    for (const auto& row : table) {
        EXPECT_STREQ(ZARNService::cloudConnectionStatusText(row.first), row.second) << row.first;
    }
    EXPECT_FALSE(ZARNService::isCloudServiceRunning()) << "nothing registered";
}

TEST_F(ServiceRootTest, AvailablePowerOfTheReportIsTheSmallestLimitTimesVoltageAndPhases)
{
    EXPECT_EQ(statusAvailablePowerW(32.0F, 32.0F, 16.0F, 100.0F, 230.0F, 3), 11040);
    EXPECT_EQ(statusAvailablePowerW(32.0F, 32.0F, 0.0F, 100.0F, 230.0F, 3), 0) << "a user limit of 0 A";
    EXPECT_EQ(statusAvailablePowerW(10.5F, 32.0F, 16.0F, 100.0F, 231.0F, 1), 2425) << "truncated";
    EXPECT_EQ(statusAvailablePowerW(1e9F, 1e9F, 1e9F, 1e9F, 230.0F, 3), 2147483647) << "clamped, never wraps";
}

TEST_F(ServiceRootTest, StartAndStopRunEveryServiceInTheirOrder)
{
    writeConfig(0);
    ZARNService root;
    ZARNService::s_instance.store(&root);
    test::LogCapture log;
    ASSERT_TRUE(root.start());
    expectInOrder(log, {
                           "Initializing ConfigManager ..",
                           "ConfigManager initialized",
                           "Starting Websocket service ..",
                           "Starting device manager services...",
                           "[DeviceManager] All services started",
                           "Starting discovery server ..",
                           "Starting discovery client ..",
                           "Starting HTTP service ..",
                           "Initializing Protocol Proxy Manager ..",
                           "ProtocolProxyManager: registering service 'cloud_stream'",
                           "ProtocolProxyManager: registering service 'mqtt'",
                           "Starting protocol services ..",
                           "ProtocolProxyManager: 'cloud_stream' started",
                           "Starting Station Coordination service ..",
                           "TopologicalGroupSyncManager initialized for group 0",
                           "Starting Sunset Scheduler ..",
                           "Starting Status Ticker ..",
                           "Status Ticker started (interval: 15s)",
                           "ZARN service started successfully",
                       });
    EXPECT_TRUE(ZARNService::isCloudServiceRunning());
    EXPECT_STREQ(ZARNService::cloudConnectionStatusString(), "certificate_not_found") << "no device certificate";

    // The transport's log hook is installed: levels 0 to 3 reach the log, others are dropped.
    log.clear();
    wire::logMessage(wire::LogLevel::Debug, "frame %d", 1);
    wire::logMessage(wire::LogLevel::Info, "frame %d", 2);
    wire::logMessage(wire::LogLevel::Warning, "frame %d", 3);
    wire::logMessage(wire::LogLevel::Error, "frame %d", 4);
    wire::logMessage(static_cast<wire::LogLevel>(4), "frame %d", 5);
    wire::logMessage(wire::LogLevel::Info, "%s", std::string(3000, 'x').c_str());
    EXPECT_TRUE(log.contains("debug", "[wire] frame 1"));
    EXPECT_TRUE(log.contains("info", "[wire] frame 2"));
    EXPECT_TRUE(log.contains("warning", "[wire] frame 3"));
    EXPECT_TRUE(log.contains("error", "[wire] frame 4"));
    EXPECT_FALSE(log.contains("", "frame 5"));
    EXPECT_TRUE(log.contains("info", "[wire] " + std::string(1023, 'x')));
    EXPECT_FALSE(log.contains("info", std::string(1024, 'x'))) << "cut at the buffer size";

    log.clear();
    root.stop();
    expectInOrder(log, {
                           "Stopping Status Ticker ..",
                           "Status Ticker stopped",
                           "Stopping device manager services...",
                           "[DeviceManager] Device manager stopped",
                           "Device manager services stopped",
                           "Stopping protocol services ..",
                           "ProtocolProxyManager: stopping 'cloud_stream'",
                           "Protocol services stopped",
                           "Stopping HTTP service ..",
                           "HTTP service stopped",
                           "Stopping discovery client ..",
                           "Discovery client stopped",
                           "Stopping discovery server ..",
                           "Discovery server stopped",
                           "Stopping Station Coordination service ..",
                           "Station Coordination service stopped",
                           "Stopping Sunset Scheduler ..",
                           "Sunset Scheduler stopped",
                       });
    EXPECT_FALSE(log.contains("info", "=== Service Status Report ===")) << "a stop within 15 s writes no report";
    EXPECT_FALSE(ZARNService::isCloudServiceRunning());

    test::LogCapture again;
    root.stopStatusTicker();
    EXPECT_FALSE(again.contains("info", "Status Ticker")) << "a second stop of the ticker logs nothing";
}

TEST_F(ServiceRootTest, StatusReportListsEveryServiceInItsOrder)
{
    writeConfig(0);
    ZARNService root;
    ASSERT_TRUE(root.start());
    AuthTimer enabled;
    enabled.enable.set(true);
    AuthTimer disabled;
    disabled.enable.set(false);
    {
        stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
        AuthTimerManager::m_authTimerList = {enabled, disabled};
    }
    const std::vector<std::string> lines = root.serviceStatusLines();
    root.stop();

    ASSERT_EQ(lines.size(), 19U);
    EXPECT_EQ(lines[0], "=== Service Status Report ===");
    EXPECT_EQ(lines[2], "  HTTP Service: RUNNING");
    EXPECT_EQ(lines[3], "  Protocol [cloud_stream]: RUNNING (Error)") << "no device certificate";
    EXPECT_EQ(lines[4], "  Protocol [ocpp16]: STOPPED (Disconnected)");
    EXPECT_EQ(lines[5], "  Protocol [ocpp21]: STOPPED (Disconnected)");
    EXPECT_EQ(lines[6], "  Protocol [modbus_tcp]: STOPPED (Disconnected)");
    EXPECT_EQ(lines[7], "  Protocol [mqtt]: STOPPED (Disconnected)");
    EXPECT_EQ(lines[8], "  Discovery Server: RUNNING");
    EXPECT_EQ(lines[9], "  Discovery Client: RUNNING");
    EXPECT_EQ(lines[11], "  Sunset Scheduler: RUNNING");
    EXPECT_EQ(lines[12], "  LED Strip Manager: RUNNING");
    EXPECT_EQ(lines[14], "  Energymeter Manager: 0 energymeters configured");
    EXPECT_EQ(lines[15], "  Auth Timers: 1/2 active") << "enabled, whether open or not";
    EXPECT_EQ(lines[16].rfind("  Current Limiter: available=", 0), 0U) << lines[16];
    EXPECT_EQ(lines[17].rfind("  Device:  (status=operational, runtime=", 0), 0U) << lines[17];
    EXPECT_EQ(lines[18], "=============================");
}

TEST_F(ServiceRootTest, StatusReportShowsThePowerTheDefaultStationsBreakersAllow)
{
    // Default device section: Boost, breakers of 32 A, one phase at 230 V, a 22000 W user maximum
    // (95 A on one phase), and no external energy manager.
    writeConfig(0);
    ZARNService root;
    ASSERT_TRUE(root.start());
    const std::vector<std::string> lines = root.serviceStatusLines();
    root.stop();

    ASSERT_EQ(lines.size(), 19U);
    EXPECT_EQ(lines[16], "  Current Limiter: available=7360W (32A), voltage=230V, phases=1");
}

TEST_F(ServiceRootTest, ConfigurationThatCannotBeWrittenStopsTheStartFirst)
{
    // A folder where the save writes its temporary file: the generated default cannot be saved.
    std::filesystem::create_directories(m_dir.file("config.json.tmp/x"));
    ZARNService root;
    test::LogCapture log;
    EXPECT_FALSE(root.start());
    EXPECT_TRUE(log.contains("error", "Failed to initialize ConfigManager: "));
    EXPECT_FALSE(log.contains("info", "Starting Websocket service .."));
    root.stop();
}

TEST_F(ServiceRootTest, RunningWebsocketServerFailsTheStart)
{
    writeConfig(0);
    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    ASSERT_TRUE(ws::ZARNWebsocketService::instance().start());
    ZARNService root;
    test::LogCapture log;
    EXPECT_FALSE(root.start());
    EXPECT_TRUE(log.contains("error", "Failed to start Websocket service"));
    EXPECT_FALSE(log.contains("info", "Starting device manager services..."));
    root.stop();
}

TEST_F(ServiceRootTest, HttpPortTakenFailsTheStartAndTheStopSkipsWhatNeverRan)
{
    const TakenPort taken;
    writeConfig(taken.port());
    ZARNService root;
    test::LogCapture log;
    EXPECT_FALSE(root.start());
    EXPECT_TRUE(log.contains("error", "Failed to start HTTP service"));
    EXPECT_FALSE(log.contains("info", "Initializing Protocol Proxy Manager .."));
    log.clear();
    root.stop();
    expectInOrder(log, {"[DeviceManager] Device manager stopped", "Protocol services stopped",
                        "Stopping Websocket service ..", "HTTP service cannot be stopped, it is not running",
                        "Discovery client stopped", "Discovery server stopped"});
    EXPECT_FALSE(log.contains("info", "Stopping Station Coordination service .."));
    EXPECT_FALSE(log.contains("info", "Stopping Sunset Scheduler .."));
}

TEST_F(ServiceRootTest, DisabledDiscoveryMakesNoKeyPairAndRunsNoCoordination)
{
    // The group is read only beside a device section.
    writeConfig(0, {{"device", {{"custom_name", "Bay"}}},
                    {"group", {{"discovery_enabled", false}, {"topological_group_id", 12}}}});
    ZARNService root;
    test::LogCapture log;
    ASSERT_TRUE(root.start());
    EXPECT_FALSE(log.contains("", "[PQAuth]"));
    // Disabled discovery is no failure: the service declines to run a worker and says so.
    EXPECT_TRUE(log.contains("info", "StationCoordinationService: Discovery disabled, not starting"));
    EXPECT_FALSE(log.contains("warning", "Failed to start coordination service"));
    EXPECT_TRUE(log.contains("info", "TopologicalGroupSyncManager initialized for group 12"));
    EXPECT_FALSE(coordination::StationCoordinationService::instance().running());
    root.stop();
}

TEST_F(ServiceRootTest, EnabledDiscoveryLooksForTheGroupKeyOnceAndMakesNoRandomOne)
{
    writeConfig(0, {{"device", {{"custom_name", "Bay"}}}, {"group", {{"discovery_enabled", true}}}});
    ZARNService root;
    test::LogCapture log;
    ASSERT_TRUE(root.start());
    // No seed file in the test's folder: the station holds no key.
    EXPECT_EQ(log.count("info", "[Coordination] No group key"), 1U) << log.text();
    EXPECT_FALSE(log.contains("info", "[PQAuth] Generated ML-DSA-65 key pair"));
    EXPECT_FALSE(coordination::StationCoordinationService::instance().hasKeyPair());
    EXPECT_TRUE(coordination::StationCoordinationService::instance().running());
    root.stop();
}

}  // namespace
}  // namespace zarn::network
