// ctest-cost: 120
// ctest-timeout: 400
// Three built stations of one energy group with the group current limit on (it drives the master
// election), linked by tests/system/coord_relay.js as stations on one network would be: one
// "master_station_id" within about 12 s of the last start; after a SIGKILL of the master the
// other two agree on a new one within 45 s; the killed one, restarted, rejoins and one master
// remains; with simulated charge points charging, the master's shares fit its total, each
// station's vehicle stays within its share, no slave times out in a minute; a second vehicle on a
// share too small for both draws 0 W, a slave the master stops hearing is left out of the list
// and draws 0 W until it is heard again; when the master dies every slave's vehicle draws 0 W
// within a second of "Master timeout" and charges again under the new master, whose entry of a
// slave with two vehicles reports their measured current. Each station has its own folder, data
// root, seed file and device certificate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/coord_relay_process.h"
#include "support/firmware_process.h"
#include "support/firmware_runner.h"
#include "support/group_station_files.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "system/ws_peer.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";

class Station {
public:
    // `slaveExpiryMs`: how long the master keeps a member it no longer hears; `apiKey`: the
    // station's API key (none by default).
    explicit Station(const std::string& serial, uint32_t slaveExpiryMs = 30000, const std::string& apiKey = "")
        : m_serial(serial)
    {
        m_wsPort = freeTcpPort();
        m_httpPort = freeTcpPort();
        json http = {{"port", m_httpPort}};
        if (!apiKey.empty()) {
            http["api_key"] = apiKey;
        }
        writeFile(m_dir.file("config.json"), json{{"services", {{"http", http}, {"websocket", {{"port", m_wsPort}}}}},
                                                  {"device", {{"custom_name", serial}}},
                                                  {"group",
                                                   {{"discovery_enabled", true},
                                                    {"energy_group_id", 7},
                                                    {"group_current_limit_enabled", true},
                                                    {"update_interval_ms", 2000},
                                                    {"failover_timeout_ms", slaveExpiryMs}}}}
                                                 .dump());
        m_ok = writeGroupStationFiles(m_dir, kSeedHex, serial);
    }

    bool start()
    {
        m_firmware = std::make_unique<FirmwareRunner>(m_dir.path());
        return m_ok && m_firmware->waitForOutput("ZARN service started successfully", 60000);
    }
    void kill()
    {
        if (m_firmware) {
            m_firmware->signal(SIGKILL);
            m_firmware->waitExit(5000);
            m_firmware.reset();
        }
    }
    bool running() const { return m_firmware != nullptr; }

    // The master this station follows (itself when it is the master); empty when none.
    std::string master() const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(3, 0);
        const auto reply = client.Get("/coordination/group-limit/status");
        if (!reply || reply->status != 200) {
            return "";
        }
        const json status = json::parse(reply->body, nullptr, false);
        if (!status.is_object()) {
            return "";
        }
        if (status.value("is_master", false)) {
            return m_serial;
        }
        return status.value("master_station_id", "");
    }

    json groupStatus() const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(3, 0);
        const auto reply = client.Get("/coordination/group-limit/status");
        return reply && reply->status == 200 ? json::parse(reply->body, nullptr, false) : json::object();
    }

    json post(const std::string& path, const json& body) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(10, 0);
        const auto reply = client.Post(path.c_str(), body.dump(), "application/json");
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }

    // A simulated charge point with a vehicle charging on it; its internal id.
    uint32_t startCharging() const
    {
        const json added = post("/simulator/add", {{"name", "Bay " + m_serial}});
        const uint32_t id = added.is_object() ? added.value("internal_id", 0U) : 0U;
        for (const char* type : {"connect_vehicle", "authorize", "start_charging"}) {
            post("/simulator/action", {{"internal_id", id}, {"action", {{"type", type}}}});
        }
        return id;
    }

    unsigned chargingPower(uint32_t id) const
    {
        const json status = post("/general/cp/status", {{"internal_id", id}});
        return status.is_object() ? status.value("charging_power", 0U) : 0U;
    }

    // The charge point's measured current on its most loaded phase, A.
    double measuredCurrent(uint32_t id) const
    {
        const json status = post("/general/cp/status", {{"internal_id", id}});
        if (!status.is_object()) {
            return 0.0;
        }
        return std::max(
            {status.value("current_l1", 0.0), status.value("current_l2", 0.0), status.value("current_l3", 0.0)});
    }

    void action(uint32_t id, const char* type) const
    {
        post("/simulator/action", {{"internal_id", id}, {"action", {{"type", type}}}});
    }

    const std::string& serial() const { return m_serial; }
    std::string url(const std::string& host = "127.0.0.1") const
    {
        return "ws://" + host + ":" + std::to_string(m_wsPort);
    }
    std::string output() const { return m_firmware ? m_firmware->output() : ""; }

private:
    std::string m_serial;
    TempDir m_dir;
    uint16_t m_wsPort = 0;
    uint16_t m_httpPort = 0;
    bool m_ok = false;
    std::unique_ptr<FirmwareRunner> m_firmware;
};

// The stations as the relay links them.
std::vector<CoordRelayProcess::Station> relayStations(const std::vector<std::unique_ptr<Station>>& stations)
{
    std::vector<CoordRelayProcess::Station> list;
    for (const auto& station : stations) {
        list.emplace_back(station->serial(), station->url());
    }
    return list;
}

template <typename Pred>
bool waitUntil(Pred pred, long timeoutMs)
{
    const auto start = SteadyClock::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
}

// The one master all running stations follow; empty while they disagree or have none.
std::string agreedMaster(const std::vector<std::unique_ptr<Station>>& stations)
{
    std::set<std::string> masters;
    for (const auto& station : stations) {
        if (station->running()) {
            masters.insert(station->master());
        }
    }
    return masters.size() == 1 ? *masters.begin() : "";
}

std::string report(const std::vector<std::unique_ptr<Station>>& stations)
{
    std::string text;
    for (const auto& station : stations) {
        text += station->serial() + " -> '" + (station->running() ? station->master() : "(stopped)") + "'\n";
    }
    return text;
}

// A network namespace of the test's own for a LAN client: a process that holds it, linked to
// the stations' namespace by a veth pair (stations 10.78.0.1, client 10.78.0.2).
class LanClientNamespace {
public:
    static constexpr const char* kStationAddress = "10.78.0.1";

    LanClientNamespace()
    {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);  // the read below ends when the test's copy closes
            const bool unshared = ::unshare(CLONE_NEWNET) == 0;
            (void)!::write(ready[1], unshared ? "1" : "0", 1);
            char byte = 0;
            (void)!::read(hold[0], &byte, 1);  // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        char unshared = 0;
        const bool made = ::read(ready[0], &unshared, 1) == 1 && unshared == '1';
        ::close(ready[0]);
        const std::string ns = "nsenter --net=/proc/" + std::to_string(m_pid) + "/ns/net ";
        m_ok = made && run("ip link add lanA type veth peer name lanB") &&
               run("ip link set lanB netns " + std::to_string(m_pid)) &&
               run("ip addr add " + std::string(kStationAddress) + "/24 dev lanA") && run("ip link set lanA up") &&
               run(ns + "ip link set lo up") && run(ns + "ip addr add 10.78.0.2/24 dev lanB") &&
               run(ns + "ip link set lanB up");
    }
    ~LanClientNamespace()
    {
        if (m_hold >= 0) {
            ::close(m_hold);
        }
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }
    // Runs a program in the client's namespace.
    std::vector<std::string> prefix() const { return {"nsenter", "--net=/proc/" + std::to_string(m_pid) + "/ns/net"}; }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_ok = false;
};

// Two stations and a client on the LAN (another network namespace over a veth pair): a
// WebSocket client without the key gets neither the kept events nor the status message, one
// with the key gets them as the station's own clients do; the coordination relay, on the LAN
// and without the key, still links the stations and they agree on one master.
TEST(CoordinationElectionTest, LanClientsGetEventsOnlyWithTheKeyAndStationsStillCoordinate)
{
    if (std::system("command -v node >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1 && "
                    "command -v nsenter >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node, openssl or nsenter missing";
    }
    const auto outcome = runInNetworkNamespace(
        {"ip link set lo up"},
        [] {
            LanClientNamespace lan;
            ASSERT_TRUE(lan.ok()) << "the LAN namespace could not be set up";
            constexpr const char* kKey = "group-lan-key";
            std::vector<std::unique_ptr<Station>> stations;
            for (const char* serial : {"LAN-A", "LAN-B"}) {
                stations.push_back(std::make_unique<Station>(serial, 30000, kKey));
            }
            for (auto& station : stations) {
                ASSERT_TRUE(station->start()) << station->output();
            }

            WsPeer client(lan.prefix());
            const std::string url = stations[0]->url(LanClientNamespace::kStationAddress);
            ASSERT_TRUE(client.openUrl("without", url, json::object()));
            ASSERT_TRUE(client.openUrl("with", url, {{"headers", {{"X-Key", kKey}}}}));
            EXPECT_FALSE(client.openUrl("wrong", url, {{"headers", {{"X-Key", "guess"}}}}));
            // The status message goes out at least every 5.1 s.
            EXPECT_TRUE(client.waitFor([&] { return client.count("with", "charge_point_event") >= 1; }, 8000));
            EXPECT_GE(client.count("with", "device_event"), 1U) << "the kept device status";
            client.drainFor(300);
            // Coordination messages (a station's signed announcement) may reach it, events never.
            for (const WsPeer::Frame& frame : client.frames("without")) {
                EXPECT_TRUE(frame.event.empty()) << frame.text.substr(0, 200);
                EXPECT_TRUE(json::parse(frame.text).contains("type")) << frame.text.substr(0, 200);
            }

            std::vector<CoordRelayProcess::Station> linked;
            for (const auto& station : stations) {
                linked.emplace_back(station->serial(), station->url(LanClientNamespace::kStationAddress));
            }
            CoordRelayProcess relay(linked, lan.prefix());
            ASSERT_TRUE(waitUntil([&] { return relay.ready(); }, 10000));
            EXPECT_TRUE(waitUntil([&] { return !agreedMaster(stations).empty(); }, 25000)) << report(stations);
        },
        "", 90000);
    if (outcome.unavailable) {
        GTEST_SKIP() << outcome.reason;
    }
    EXPECT_TRUE(outcome.passed) << outcome.reason;
}

TEST(CoordinationElectionTest, OneMasterAfterStartFailoverAndRejoin)
{
    if (std::system("command -v node >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node or openssl missing";
    }
    std::vector<std::unique_ptr<Station>> stations;
    for (const char* serial : {"EL-A", "EL-B", "EL-C"}) {
        stations.push_back(std::make_unique<Station>(serial));
    }
    for (auto& station : stations) {
        ASSERT_TRUE(station->start()) << station->output();
    }
    const auto lastStart = SteadyClock::now();
    CoordRelayProcess relay(relayStations(stations));
    ASSERT_TRUE(waitUntil([&] { return relay.ready(); }, 10000));

    ASSERT_TRUE(waitUntil([&] { return !agreedMaster(stations).empty(); }, 20000)) << report(stations);
    EXPECT_LE(msSince(lastStart), 12000 + 2000) << report(stations);
    const std::string first = agreedMaster(stations);

    Station* master = nullptr;
    for (auto& station : stations) {
        if (station->serial() == first) {
            master = station.get();
        }
    }
    ASSERT_NE(master, nullptr);
    master->kill();
    const auto killed = SteadyClock::now();
    std::string second;
    ASSERT_TRUE(waitUntil(
        [&] {
            second = agreedMaster(stations);
            return !second.empty() && second != first;
        },
        45000))
        << report(stations);
    EXPECT_LE(msSince(killed), 45000);

    ASSERT_TRUE(master->start()) << "restart";
    std::this_thread::sleep_for(std::chrono::seconds(15));
    EXPECT_TRUE(waitUntil([&] { return !agreedMaster(stations).empty(); }, 20000)) << report(stations);
    std::set<std::string> masters;
    for (auto& station : stations) {
        masters.insert(station->master());
    }
    EXPECT_EQ(masters.size(), 1u) << report(stations);
}

// The master's member entry of `serial`; empty when it has none.
json memberEntry(const json& masterStatus, const std::string& serial)
{
    for (const json& member : masterStatus.value("slave_stations", json::array())) {
        if (member.value("station_id", "") == serial) {
            return member;
        }
    }
    return json::object();
}

TEST(CoordinationElectionTest, GroupLimitSharesTheMastersCurrentAndSlavesPauseWithoutIt)
{
    if (std::system("command -v node >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node or openssl missing";
    }
    std::vector<std::unique_ptr<Station>> stations;
    for (const char* serial : {"GL-A", "GL-B", "GL-C"}) {
        stations.push_back(std::make_unique<Station>(serial, 8000));
    }
    for (auto& station : stations) {
        ASSERT_TRUE(station->start()) << station->output();
    }
    CoordRelayProcess relay(relayStations(stations));
    ASSERT_TRUE(waitUntil([&] { return relay.ready(); }, 10000));
    std::vector<uint32_t> points;
    for (auto& station : stations) {
        points.push_back(station->startCharging());
        ASSERT_NE(points.back(), 0u) << station->serial();
    }
    ASSERT_TRUE(waitUntil([&] { return !agreedMaster(stations).empty(); }, 20000)) << report(stations);
    const std::string first = agreedMaster(stations);
    Station* master = nullptr;
    for (auto& station : stations) {
        if (station->serial() == first) {
            master = station.get();
        }
    }
    ASSERT_NE(master, nullptr);

    // Steady state for a minute: three members whose shares fit the master's total, each
    // station's vehicle within its share, and no slave ever without an allocation.
    const auto steady = SteadyClock::now();
    bool sawThree = false;
    while (msSince(steady) < 60000) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const json status = master->groupStatus();
        const json members = status.value("slave_stations", json::array());
        if (members.size() != 3) {
            continue;
        }
        sawThree = true;
        double sum = 0;
        for (const json& member : members) {
            sum += member.value("allocated_amps", 0.0);
        }
        EXPECT_LE(sum, status.value("total_available_amps", 0.0) + 0.01) << status.dump();
        for (size_t i = 0; i < stations.size(); ++i) {
            const json own = stations[i]->groupStatus();
            const double share = stations[i].get() == master ? 0 : own.value("current_allocation", 0.0);
            if (stations[i].get() != master && share > 0) {
                // One phase at 230 V, with a little slack for a share that just grew. A share that
                // just shrank is followed within a few seconds: the vehicle ramps its power down.
                const double bound = share * 230.0 + 250.0;
                const auto reading = SteadyClock::now();
                double power = stations[i]->chargingPower(points[i]);
                while (power > bound && msSince(reading) < 10000) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    power = stations[i]->chargingPower(points[i]);
                }
                EXPECT_LE(power, bound) << stations[i]->serial() << " " << own.dump();
            }
        }
    }
    EXPECT_TRUE(sawThree) << master->groupStatus().dump();
    for (auto& station : stations) {
        EXPECT_EQ(station->output().find("Master timeout"), std::string::npos) << station->serial();
    }

    std::vector<size_t> slaveIndex;
    for (size_t i = 0; i < stations.size(); ++i) {
        if (stations[i].get() != master) {
            slaveIndex.push_back(i);
        }
    }
    ASSERT_EQ(slaveIndex.size(), 2u);

    // A second vehicle on a slave whose share (about 10.7 A) cannot give both the 6 A minimum:
    // the one granted 0 W draws nothing, the other goes on.
    {
        Station& slave = *stations[slaveIndex[0]];
        const uint32_t second = slave.startCharging();
        ASSERT_NE(second, 0u);
        unsigned powerFirst = 0;
        unsigned powerSecond = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                powerFirst = slave.chargingPower(points[slaveIndex[0]]);
                powerSecond = slave.chargingPower(second);
                return (powerFirst == 0) != (powerSecond == 0);
            },
            15000))
            << "powers " << powerFirst << " W and " << powerSecond << " W";
        // Gone for good: a connected, authorized vehicle would keep its place in the sharing.
        slave.action(second, "disconnect_vehicle");
    }

    // A slave the master no longer hears leaves the allocation list: it draws nothing until the
    // master hears it again and names its share.
    {
        Station& slave = *stations[slaveIndex[1]];
        const uint32_t point = points[slaveIndex[1]];
        relay.mute(slave.serial(), master->serial());
        EXPECT_TRUE(waitUntil([&] { return memberEntry(master->groupStatus(), slave.serial()).empty(); }, 20000))
            << master->groupStatus().dump();
        EXPECT_TRUE(waitUntil([&] { return slave.chargingPower(point) == 0; }, 8000))
            << slave.serial() << " " << slave.groupStatus().dump();
        EXPECT_NE(slave.output().find("Not in allocation list, pausing charging"), std::string::npos);
        relay.unmute(slave.serial(), master->serial());
        EXPECT_TRUE(waitUntil([&] { return slave.chargingPower(point) > 0; }, 15000))
            << slave.serial() << " " << slave.groupStatus().dump();
    }

    // The master dies: within the pause time of "Master timeout" every slave's vehicle draws
    // nothing, and it charges again after the new master's first allocation.
    master->kill();
    std::vector<Station*> slaves;
    std::vector<uint32_t> slavePoints;
    for (size_t i = 0; i < stations.size(); ++i) {
        if (stations[i]->running()) {
            slaves.push_back(stations[i].get());
            slavePoints.push_back(points[i]);
        }
    }
    for (size_t i = 0; i < slaves.size(); ++i) {
        Station* slave = slaves[i];
        EXPECT_TRUE(waitUntil([&] { return slave->output().find("Master timeout") != std::string::npos; }, 45000))
            << slave->serial();
        // One simulator tick (1 s) and the status read.
        EXPECT_TRUE(waitUntil([&] { return slave->chargingPower(slavePoints[i]) == 0; }, 3000))
            << slave->serial() << " still draws " << slave->chargingPower(slavePoints[i]) << " W while "
            << slave->groupStatus().dump();
    }
    std::string next;
    EXPECT_TRUE(waitUntil(
        [&] {
            next = agreedMaster(stations);
            return !next.empty() && next != first;
        },
        45000))
        << report(stations);
    EXPECT_TRUE(waitUntil(
        [&] {
            for (Station* slave : slaves) {
                const json status = slave->groupStatus();
                if (!status.value("is_master", false) && status.value("pause_charging", true)) {
                    return false;
                }
            }
            return true;
        },
        30000))
        << report(stations);
    for (size_t i = 0; i < slaves.size(); ++i) {
        EXPECT_TRUE(waitUntil([&] { return slaves[i]->chargingPower(slavePoints[i]) > 0; }, 15000))
            << slaves[i]->serial() << " " << slaves[i]->groupStatus().dump();
    }

    // Two stations share 32 A: two vehicles on the slave both draw (16 A gives each 8 A), and the
    // new master's entry of that slave reports their measured current and that it charges.
    Station* newMaster = nullptr;
    size_t slaveAt = 0;
    for (size_t i = 0; i < slaves.size(); ++i) {
        if (slaves[i]->serial() == next) {
            newMaster = slaves[i];
        } else {
            slaveAt = i;
        }
    }
    ASSERT_NE(newMaster, nullptr) << report(stations);
    Station& slave = *slaves[slaveAt];
    const uint32_t firstPoint = slavePoints[slaveAt];
    uint32_t secondPoint = slave.startCharging();
    ASSERT_NE(secondPoint, 0u);
    json entry;
    double measured = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            measured = slave.measuredCurrent(firstPoint) + slave.measuredCurrent(secondPoint);
            if (slave.chargingPower(firstPoint) == 0 || slave.chargingPower(secondPoint) == 0) {
                return false;
            }
            entry = memberEntry(newMaster->groupStatus(), slave.serial());
            const double reported = entry.value("consumption_amps", 0.0);
            return entry.value("is_charging", false) && std::abs(reported - measured) <= 0.1 * measured;
        },
        30000))
        << "measured " << measured << " A, master's entry " << entry.dump();
}

// A station elects before its peers' announcements have marked its links as station links (it
// restarted into a running group and hears them only every 5 s): its election broadcasts still go
// out on a link whose peer has not announced itself, so that the master hears it and answers
// within its settling time.
TEST(CoordinationElectionTest, ElectionBroadcastsReachALinkWhosePeerHasNotAnnouncedYet)
{
    if (std::system("command -v node >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0 ||
        !WsPeer::available()) {
        GTEST_SKIP() << "node, openssl or the ws package missing";
    }
    Station station("EL-A");
    ASSERT_TRUE(station.start()) << station.output();
    WsPeer link;
    ASSERT_TRUE(link.openUrl("link", station.url(), json::object()));
    const auto electionBroadcasts = [&] {
        size_t n = 0;
        for (const WsPeer::Frame& frame : link.frames("link")) {
            const json message = json::parse(frame.text, nullptr, false);
            n += message.is_object() && message.value("type", "") == "ELECTION_BROADCAST" &&
                         message.value("station_id", "") == "EL-A"
                     ? 1
                     : 0;
        }
        return n;
    };
    // Broadcasts every second while it elects, then every 5 s as the master of a group of one.
    EXPECT_TRUE(link.waitFor([&] { return electionBroadcasts() >= 2; }, 10000))
        << electionBroadcasts() << " election broadcasts on the link";
}

// Rounds of the rejoin case: a few in the suite; ZARN_REJOIN_ROUNDS sets more (20 for the full
// run).
int rejoinRounds()
{
    const char* text = std::getenv("ZARN_REJOIN_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 3;
}

TEST(CoordinationElectionTest, RestartedSlaveRejoinsWithoutDeposingTheMaster)
{
    if (std::system("command -v node >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node or openssl missing";
    }
    std::vector<std::unique_ptr<Station>> stations;
    for (const char* serial : {"RJ-A", "RJ-B", "RJ-C"}) {
        stations.push_back(std::make_unique<Station>(serial));
    }
    for (auto& station : stations) {
        ASSERT_TRUE(station->start()) << station->output();
    }
    CoordRelayProcess relay(relayStations(stations));
    ASSERT_TRUE(waitUntil([&] { return relay.ready(); }, 10000));
    std::vector<uint32_t> points;
    for (auto& station : stations) {
        points.push_back(station->startCharging());
        ASSERT_NE(points.back(), 0u) << station->serial();
    }
    ASSERT_TRUE(waitUntil([&] { return !agreedMaster(stations).empty(); }, 20000)) << report(stations);
    const std::string master = agreedMaster(stations);
    Station* restarted = nullptr;
    for (auto& station : stations) {
        if (station->serial() != master && restarted == nullptr) {
            restarted = station.get();
        }
    }
    ASSERT_NE(restarted, nullptr);
    // A slave follows `master` with a share the master has named (a station that has just joined
    // waits, paused, for its first allocation).
    const auto holdsShare = [&](const Station& station) {
        if (station.serial() == master) {
            return true;
        }
        const json own = station.groupStatus();
        return own.value("master_station_id", "") == master && own.contains("pause_charging") &&
               !own.value("pause_charging", true);
    };
    // The group is settled before the first restart: every slave holds its share and every
    // vehicle charges. The master can be agreed on while the last slave to join still waits for
    // its first allocation; that wait is no stop caused by the restart.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (size_t i = 0; i < stations.size(); ++i) {
                if (!holdsShare(*stations[i]) || stations[i]->chargingPower(points[i]) == 0) {
                    return false;
                }
            }
            return true;
        },
        30000))
        << report(stations);
    // What each station logged up to here belongs to the group's first election: stations that
    // start before the relay links them may each elect themselves and meet as two masters, as
    // stations booted apart do. Only what follows is checked.
    std::vector<size_t> settledAt;
    for (const auto& station : stations) {
        settledAt.push_back(station->output().size());
    }

    const int rounds = rejoinRounds();
    long longestRejoinMs = 0;
    long totalRejoinMs = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        restarted->kill();
        ASSERT_TRUE(restarted->start()) << restarted->output();
        const auto started = SteadyClock::now();
        // Until the restarted slave follows the same master with a share of its own, the master
        // never changes and no other station's vehicle stops.
        bool joined = false;
        while (!joined && msSince(started) < 30000) {
            for (size_t i = 0; i < stations.size(); ++i) {
                if (stations[i].get() == restarted) {
                    continue;
                }
                EXPECT_EQ(stations[i]->master(), master) << stations[i]->serial();
                EXPECT_GT(stations[i]->chargingPower(points[i]), 0u) << stations[i]->serial() << " stopped";
            }
            joined = holdsShare(*restarted);
            if (!joined) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        EXPECT_TRUE(joined) << restarted->groupStatus().dump();
        const long took = msSince(started);
        longestRejoinMs = std::max(longestRejoinMs, took);
        totalRejoinMs += took;
        for (const char* text : {"Multiple masters detected", "Not in allocation list, pausing charging"}) {
            EXPECT_EQ(restarted->output().find(text), std::string::npos) << text;
        }
    }
    for (size_t i = 0; i < stations.size(); ++i) {
        // The restarted station's output is that of its last run, all of it after the settling.
        const size_t from = stations[i].get() == restarted ? 0 : settledAt[i];
        for (const char* text : {"Multiple masters detected", "Not in allocation list, pausing charging"}) {
            EXPECT_EQ(stations[i]->output().find(text, from), std::string::npos)
                << stations[i]->serial() << ": " << text;
        }
    }
    EXPECT_EQ(agreedMaster(stations), master) << report(stations);
    std::cout << "[ rejoin ] " << rounds << " restarts of " << restarted->serial() << ": master " << master
              << " kept; rejoin with a share " << totalRejoinMs / rounds << " ms mean, " << longestRejoinMs
              << " ms longest\n";
}

}  // namespace
}  // namespace zarn::test
