// Network meters against a test HTTP server: both documents, malformed replies, a refused port,
// and a stop while the server stalls a request.
#include "drivers/energymeter/energymeter_network.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log_capture_mt.h"
#include "support/reader_recorder.h"

namespace {

using namespace stl::driver::energymeter;
using zarn::test::eventually;
using zarn::test::ThreadSafeLogCapture;

// A meter's status documents on a claimed loopback port; it may stall every request until let go.
class MeterServer {
public:
    MeterServer()
    {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_targets.push_back(request.target);
            m_cv.wait(lock, [this] { return !m_stall; });
            response.set_content(m_body, m_type);
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~MeterServer() { stop(); }
    void stop()
    {
        stall(false);
        m_server.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void serve(std::string body, std::string type = "application/json")
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_body = std::move(body);
        m_type = std::move(type);
    }
    void stall(bool on)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stall = on;
        m_cv.notify_all();
    }
    std::vector<std::string> targets()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_targets;
    }
    unsigned short port() const { return static_cast<unsigned short>(m_port); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_body = "{}";
    std::string m_type = "application/json";
    bool m_stall = false;
    std::vector<std::string> m_targets;
    int m_port = 0;
};

struct Reports {
    std::vector<std::pair<Measurement, ConnectionStateE>> all;
    static void cb(Measurement m, ConnectionStateE state, void* arg)
    {
        static_cast<Reports*>(arg)->all.emplace_back(m, state);
    }
};

const char* const k3EM = R"({"emeters":[
  {"power":100,"pf":0.91,"current":1.5,"voltage":230.5,"is_valid":true},
  {"power":200,"pf":-0.8,"current":2.5,"voltage":231.5,"is_valid":true},
  {"power":300,"pf":0.7,"current":3.5,"voltage":229.5,"is_valid":true}],"total_power":1234.5})";

const char* const kG3 = R"({"id":0,"a_current":4.0,"a_voltage":230.0,"a_act_power":900.0,"a_aprt_power":950,
  "a_pf":0.95,"a_freq":50.0,"b_current":2.0,"b_voltage":231.0,"b_act_power":-400.0,"b_aprt_power":450,
  "b_pf":0.9,"b_freq":50.1,"c_current":0.0,"c_voltage":229.0,"c_act_power":0.0,"c_aprt_power":0,
  "c_pf":0.5,"c_freq":49.9,"total_current":6.0,"total_act_power":500.0,"total_aprt_power":2000.0})";

TEST(ShellyDocuments, BothMapToAReading)
{
    const Measurement em = parseShelly3EMStatus(k3EM);
    EXPECT_FLOAT_EQ(em.phases[0].current, 1.5F);
    EXPECT_FLOAT_EQ(em.phases[1].voltage, 231.5F);
    EXPECT_FLOAT_EQ(em.phases[1].power_factor, -0.8F);
    EXPECT_FLOAT_EQ(em.phases[2].frequency, 0.0F);
    EXPECT_FLOAT_EQ(em.total_power, 1234.5F);
    EXPECT_FLOAT_EQ(em.total_energy, 0.0F);

    const Measurement g3 = parseShelly3EM63G3Status(kG3);
    EXPECT_FLOAT_EQ(g3.phases[0].power_factor, 0.95F);
    EXPECT_FLOAT_EQ(g3.phases[1].power_factor, -0.9F);  // power flowing back
    EXPECT_FLOAT_EQ(g3.phases[2].power_factor, 0.0F);   // idle line
    EXPECT_FLOAT_EQ(g3.phases[1].frequency, 50.1F);
    EXPECT_FLOAT_EQ(g3.total_power, 500.0F) << "watts: the active powers' sum, not the VA total";

    const char* const bad[] = {
        "<html><body>502</body></html>",
        R"({"emeters":[{"pf":1,"current":1,"voltage":1}],"total_power":1})",
        R"({"emeters":"x","total_power":1})",
        R"({"emeters":[{"pf":1,"current":"1","voltage":1},{"pf":1,"current":1,"voltage":1},{"pf":1,"current":1,"voltage":1}],"total_power":1})",
    };
    for (const char* body : bad) {
        EXPECT_ANY_THROW(parseShelly3EMStatus(body)) << body;
    }
    std::string noFreq = kG3;
    noFreq.replace(noFreq.find("\"a_freq\""), 8, "\"a_fraq\"");
    EXPECT_ANY_THROW(parseShelly3EM63G3Status(noFreq));
}

template <typename Driver>
std::unique_ptr<Driver> driverFor(unsigned short port, Reports& reports, long periodMs = 50)
{
    auto d = std::make_unique<Driver>(UsageE::ENetMonitor, network::NetworkAddress("127.0.0.1", port),
                                      stl::time::Millis(periodMs));
    d->setArg(&reports);
    d->setStatusUpdateCb(&Reports::cb);
    return d;
}

TEST(ShellyNetwork, UpdatesReportOnlineAndTheWorkerLogsTheTransitionOnce)
{
    ThreadSafeLogCapture log;
    MeterServer server;
    server.serve(kG3);
    Reports reports;
    auto driver = driverFor<Shelly3EM633G_Network>(server.port(), reports);
    ASSERT_EQ(driver->configureHardwareCustom(), stl::ErrorE::Ok);
    EXPECT_EQ(driver->configureHardwareCustom(), stl::ErrorE::UnknownError);
    ASSERT_TRUE(eventually([&] { return server.targets().size() >= 3; }));
    driver->deinitHardwareCustom();
    EXPECT_EQ(server.targets().front(), "/rpc/EM.GetStatus?id=0");
    ASSERT_GE(reports.all.size(), 2U);
    for (const auto& r : reports.all) {
        EXPECT_EQ(r.second, ConnectionStateE::Online);
    }
    EXPECT_EQ(log.count("info", "Energymeter ONLINE"), 1U);
    EXPECT_EQ(driver->getManufacturer(), ManufacturerE::Shelly);
}

TEST(ShellyNetwork, MalformedRepliesGiveFormatErrorAndOneOfflineReport)
{
    MeterServer server;
    Reports reports;
    auto driver = driverFor<Shelly3EM_Network>(server.port(), reports);
    struct Case {
        const char* body;
        const char* type;
    };
    const Case cases[] = {{"<html><body>Not here</body></html>", "text/html"},
                          {R"({"emeters":[],"total_power":3})", "application/json"}};
    for (const Case& c : cases) {
        ThreadSafeLogCapture log;
        server.serve(c.body, c.type);
        reports.all.clear();
        EXPECT_EQ(driver->update(), stl::ErrorE::FormatError) << c.body;
        ASSERT_EQ(reports.all.size(), 1U);
        EXPECT_EQ(reports.all[0].second, ConnectionStateE::Offline);
        EXPECT_EQ(reports.all[0].first, Measurement{});
        EXPECT_TRUE(log.contains("error", "Shelly 3EM: parse exception: "));
        EXPECT_TRUE(log.contains("debug", std::string("Response body: ") + c.body));
    }
    EXPECT_EQ(server.targets().back(), "/status");
}

TEST(ShellyNetwork, RefusedPortThreeAttemptsThenConnectionError)
{
    unsigned short port = 0;
    {
        MeterServer gone;
        port = gone.port();
    }
    ThreadSafeLogCapture log;
    Reports reports;
    auto driver = driverFor<Shelly3EM_Network>(port, reports);
    EXPECT_EQ(driver->update(), stl::ErrorE::ConnectionError);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(log.count("debug", "Shelly 3EM: HTTP request retry " + std::to_string(i) + "/3"), 1U);
    }
    EXPECT_EQ(log.count("warning", "Shelly 3EM: no response from device"), 1U);
    ASSERT_EQ(reports.all.size(), 1U);
    EXPECT_EQ(reports.all[0].second, ConnectionStateE::Offline);
}

TEST(ShellyNetwork, StopDuringAStalledUpdateReturnsWithinASecond)
{
    MeterServer server;
    server.serve(k3EM);
    server.stall(true);
    Reports reports;
    auto driver = driverFor<Shelly3EM_Network>(server.port(), reports);
    ASSERT_EQ(driver->configureHardwareCustom(), stl::ErrorE::Ok);
    ASSERT_TRUE(eventually([&] { return !server.targets().empty(); }));
    const auto start = std::chrono::steady_clock::now();
    driver->deinitHardwareCustom();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(server.targets().size(), 1U) << "the remaining attempts are skipped";
    EXPECT_TRUE(reports.all.empty()) << "a request cut short by the stop reports nothing";
    driver.reset();
    server.stop();
}

}  // namespace
