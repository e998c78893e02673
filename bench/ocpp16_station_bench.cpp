// The built firmware with OCPP 1.6 enabled against the strict central system of
// tests/system/csms.js, beside bare CALL round trips to a second central system:
//   (a) from the scan of a card the station does not know to its session authorized in the
//       registry (the central system answers the Authorize at once);
//   (b) 8 simulated charge points in transactions through a 60 s outage: from the reconnection to
//       the last message queued meanwhile delivered, beside queued messages × bare round trip.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "ocpp/rpc/rpc_client.h"
#include "support/firmware_process.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zarn::test::CsmsPeer;

constexpr int kBareCalls = 200;
constexpr int kTaps = 20;
constexpr int kChargePoints = 8;
constexpr int kOutageSeconds = 60;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Median round trip of a CALL with `payload` through the OCPP layer's client to a fresh central
// system; 0 when it could not connect.
double bareRoundTrip(const std::string& action, const json& payload)
{
    CsmsPeer csms;
    if (csms.listen() <= 0) {
        return 0.0;
    }
    ocpp::rpc::RpcConnectSettings settings;
    settings.url = "ws://127.0.0.1:" + std::to_string(csms.port()) + "/ocpp";
    settings.identifier = "BARE";
    ocpp::rpc::RpcClient client;
    if (client.connect(settings) != stl::ErrorE::Ok) {
        return 0.0;
    }
    client.call("BootNotification", {{"chargePointVendor", "V"}, {"chargePointModel", "M"}},
                std::chrono::milliseconds(2000));
    std::vector<double> times;
    for (int i = 0; i < kBareCalls; ++i) {
        const auto start = Clock::now();
        client.call(action, payload, std::chrono::milliseconds(2000));
        times.push_back(ms(Clock::now() - start));
        if (i % 20 == 0) {
            csms.drainFor(0);
        }
    }
    client.close();
    return percentile(times, 0.5);
}

class Station {
public:
    explicit Station(CsmsPeer& csms) : m_csms(csms)
    {
        m_http = zarn::test::freeTcpPort();
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_http}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
            {"protocols",
             {{"ocpp",
               {{"enabled", true},
                {"version", "1.6"},
                {"station_id", "BENCH-16"},
                {"ocpp16", {{"server_url", "ws://127.0.0.1:" + std::to_string(csms.port()) + "/ocpp"}}}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<zarn::test::FirmwareProcess>(m_dir.path());
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_http);
        m_client->set_read_timeout(20, 0);
        m_client->set_keep_alive(true);
    }
    bool up() const { return m_firmware->started() && zarn::test::waitForListener(m_http, 60000); }
    // A new charge point, back once the running service has given it its connector: added one
    // after the other, they are connectors 1, 2, ... in that order.
    uint32_t addConnector()
    {
        m_firmware->waitForOutput("OCPP 1.6: Mapped ", 60000);
        const uint32_t id = post("/simulator/add", json::object()).value("internal_id", 0U);
        m_firmware->waitForOutput("OCPP 1.6: Charge point " + std::to_string(id) + " mapped to connector", 60000);
        return id;
    }
    json post(const std::string& path, const json& body)
    {
        const httplib::Result result = m_client->Post(path.c_str(), body.dump(), "application/json");
        return result ? json::parse(result->body, nullptr, false) : json();
    }
    void act(uint32_t cp, const char* action)
    {
        post("/simulator/action", {{"internal_id", cp}, {"action", {{"type", action}}}});
    }
    bool authorized(uint32_t cp)
    {
        return post("/general/cp/status", {{"internal_id", cp}}).value("authorized", false);
    }
    // Restarts the OCPP service, so that the charge points added are its connectors, and waits
    // for its registration.
    bool restartOcpp()
    {
        const size_t boots = m_csms.stationCalls("BootNotification").size();
        post("/ocpp/stop", json::object());
        post("/ocpp/start", json::object());
        return m_csms.waitFor([&] { return m_csms.stationCalls("BootNotification").size() > boots; }, 60000) &&
               m_csms.waitFor(
                   [&] {
                       const httplib::Result r = m_client->Get("/ocpp/status");
                       return r && json::parse(r->body, nullptr, false).value("connected", false);
                   },
                   20000);
    }
    ~Station() { m_firmware->stop(); }

private:
    CsmsPeer& m_csms;
    zarn::test::TempDir m_dir;
    uint16_t m_http = 0;
    std::unique_ptr<zarn::test::FirmwareProcess> m_firmware;
    std::unique_ptr<httplib::Client> m_client;
};

void unknownCardTaps(double bare)
{
    CsmsPeer csms;
    if (csms.listen() <= 0) {
        std::printf("(a) the central system did not start\n");
        return;
    }
    csms.answer("StartTransaction",
                json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 1}}}}}));
    Station station(csms);
    if (!station.up()) {
        std::printf("(a) the firmware did not start\n");
        return;
    }
    const uint32_t cp = station.post("/simulator/add", json::object()).value("internal_id", 0U);
    const uint32_t reader =
        station.post("/rfid/reader/add", {{"manufacturer", "ZARN tech"}, {"model", "Simulator"}, {"enable", true}})
            .value("internal_id", 0U);
    if (cp == 0 || reader == 0 || !station.restartOcpp()) {
        std::printf("(a) the station did not register\n");
        return;
    }
    std::vector<double> taps;
    for (int i = 0; i < kTaps; ++i) {
        station.act(cp, "connect_vehicle");
        const std::string uid = "BE" + std::to_string(100000 + i);
        const auto start = Clock::now();
        station.post("/rfid/simulator/scan", {{"uid", uid}, {"reader_internal_id", reader}});
        const auto deadline = start + std::chrono::seconds(10);
        while (!station.authorized(cp) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        taps.push_back(ms(Clock::now() - start));
        station.act(cp, "disconnect_vehicle");
        station.post("/cp/deauthorize", {{"internal_id", cp}});
        const auto settle = Clock::now() + std::chrono::seconds(10);
        while (station.authorized(cp) && Clock::now() < settle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        csms.drainFor(300);
    }
    const double p50 = percentile(taps, 0.5);
    std::printf(
        "(a) unknown card scan to session authorized over %d taps: p50 %.1f ms p90 %.1f ms; bare Authorize "
        "round trip p50 %.2f ms; bound %.1f ms: %s\n",
        kTaps, p50, percentile(taps, 0.9), bare, bare + 100.0, p50 <= bare + 100.0 ? "within" : "OVER");
}

int64_t wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Seconds since the epoch of an OCPP timestamp ("2026-12-27T07:00:00Z", fractions ignored).
int64_t epochOf(const std::string& text)
{
    std::tm tm{};
    if (::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) {
        return 0;
    }
    return static_cast<int64_t>(::timegm(&tm));
}

void outage(double bare)
{
    CsmsPeer csms;
    if (csms.listen() <= 0) {
        std::printf("(b) the central system did not start\n");
        return;
    }
    Station station(csms);
    if (!station.up()) {
        std::printf("(b) the firmware did not start\n");
        return;
    }
    std::vector<uint32_t> cps;
    for (int i = 0; i < kChargePoints; ++i) {
        cps.push_back(station.addConnector());  // connector order
    }
    if (!station.restartOcpp()) {
        std::printf("(b) the station did not register\n");
        return;
    }
    // A remote start per connector, then its vehicle: one transaction each.
    for (int c = 1; c <= kChargePoints; ++c) {
        csms.answer(
            "StartTransaction",
            json::array({{{"payload", {{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 100 + c}}}}}));
        const size_t starts = csms.stationCalls("StartTransaction").size();
        csms.command({{"cmd", "call"},
                      {"ref", "s" + std::to_string(c)},
                      {"action", "RemoteStartTransaction"},
                      {"params", {{"connectorId", c}, {"idTag", "OUT" + std::to_string(c)}}}});
        csms.drainFor(300);
        station.act(cps[static_cast<size_t>(c - 1)], "connect_vehicle");
        station.act(cps[static_cast<size_t>(c - 1)], "start_charging");
        if (!csms.waitFor([&] { return csms.stationCalls("StartTransaction").size() > starts; }, 20000)) {
            std::printf("(b) no transaction on connector %d\n", c);
            return;
        }
    }
    csms.drainFor(6000);
    csms.kill();
    const int64_t down = wallMs();
    csms.drainFor(kOutageSeconds * 1000);
    const int64_t restarted = wallMs();
    csms.restart();
    // Delivered: every MeterValues sampled during the outage, and whatever the station sent
    // before the last of them (statuses held back meanwhile); the BootNotification of the new
    // connection is the reconnection itself.
    size_t queued = 0;
    size_t calls = 0;
    int64_t first = 0;
    int64_t last = 0;
    csms.drainFor(60000);
    std::vector<int64_t> callTimes;
    for (const json& e : csms.events()) {
        if (e.value("ev", "") != "frame" || e.value("dir", "") != "in" || e.value("t", int64_t{0}) < restarted) {
            continue;
        }
        const int64_t t = e["t"].get<int64_t>();
        const json frame = json::parse(e["text"].get<std::string>(), nullptr, false);
        if (!frame.is_array() || frame.size() != 4 || frame[0] != 2) {
            continue;
        }
        if (frame[2] == "BootNotification") {
            first = first == 0 ? t : first;
            continue;
        }
        callTimes.push_back(t);
        if (frame[2] != "MeterValues") {
            continue;
        }
        const int64_t sampled = epochOf(frame[3]["meterValue"][0].value("timestamp", "")) * 1000;
        if (sampled >= down - 1000 && sampled < restarted) {
            ++queued;
            last = t;
        }
    }
    for (int64_t t : callTimes) {
        calls += t <= last ? 1 : 0;
    }
    const double delivery = last > first ? static_cast<double>(last - first) : 0.0;
    const double bound = 1.5 * static_cast<double>(calls) * bare;
    std::printf(
        "(b) %d charge points, %d s outage: %zu queued MeterValues (%zu station CALLs up to the last of "
        "them) delivered in %.0f ms after the reconnection's BootNotification; CALLs x bare MeterValues "
        "round trip (p50 %.2f ms) = %.0f ms, bound 1.5x = %.0f ms: %s\n",
        kChargePoints, kOutageSeconds, queued, calls, delivery, bare, static_cast<double>(calls) * bare, bound,
        queued > 0 && delivery <= bound ? "within" : "OVER");
}

}  // namespace

int main()
{
    logging::setLevel(spdlog::level::warn);
    if (!CsmsPeer::available()) {
        std::printf("the central system is missing (tests/system/node_modules: scripts/setup.sh)\n");
        return 0;
    }
    const double bareAuthorize = bareRoundTrip("Authorize", {{"idTag", "BARE0001"}});
    const json meterValues = {
        {"connectorId", 1},
        {"transactionId", 101},
        {"meterValue",
         {{{"timestamp", "2026-12-27T07:00:00Z"},
           {"sampledValue",
            {{{"value", "230.000000"}, {"measurand", "Voltage"}, {"phase", "L1"}, {"unit", "V"}},
             {{"value", "1234"}, {"measurand", "Energy.Active.Import.Register"}, {"unit", "Wh"}}}}}}}};
    const double bareMeterValues = bareRoundTrip("MeterValues", meterValues);
    unknownCardTaps(bareAuthorize);
    outage(bareMeterValues);
    return 0;
}
