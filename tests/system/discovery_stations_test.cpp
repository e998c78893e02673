// ctest-cost: 36
// ctest-timeout: 240
// Three built stations on one network: inside a network namespace of the test's own, a bridge
// at 10.77.0.254 and each station in a namespace of its own on a veth with 10.77.0.N/24, with its
// own folder, data root and device certificate (CN "station-<serial>"). Each lists the others and
// itself in GET /discovery (asked from the bridge with its "api_key" as "X-Key"), named from
// "custom_name"; a frame of energy group 8 is refused with the energy text; a SIGKILLed station
// stays listed and goes offline only after 30 s. A station whose interface gets its address only
// after the firmware started keeps its discovery server running, reports why it cannot join yet,
// and within 15 s of the address it lists the other station and is listed by it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "zarn/coordination/discovery_frame.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr int kHttpPort = 8080;

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a command run to its end, its errors dropped.
std::string quietOutput(const std::string& command)
{
    return commandOutput(command + " 2>/dev/null");
}

// One station: a firmware process in a network namespace of its own, linked to the bridge.
class Station {
public:
    Station(int index, const std::string& serial, const std::string& name)
        : m_index(index),
          m_serial(serial),
          m_ip("10.77.0." + std::to_string(index)),
          m_key("key-" + std::to_string(index))
    {
        const std::string dir = m_dir.path();
        std::filesystem::create_directories(dir + "/data/cert/client");
        writeFile(
            dir + "/config.json",
            json{{"services", {{"http", {{"port", kHttpPort}, {"api_key", m_key}}}, {"websocket", {{"port", 0}}}}},
                 {"device", {{"custom_name", name}}},
                 {"group", {{"energy_group_id", 7}, {"discovery_enabled", true}}}}
                .dump());
        m_ok = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=station-" +
                   serial + " -keyout " + dir + "/data/cert/client/device.key -out " + dir +
                   "/data/cert/client/device.crt");
    }
    ~Station() { kill(); }

    // `withAddress` false: the interface comes up without its address and multicast route; see
    // addAddress().
    bool start(bool withAddress = true)
    {
        int toChild[2];
        int toParent[2];
        if (!m_ok || ::pipe(toChild) != 0 || ::pipe(toParent) != 0) {
            return false;
        }
        const std::string dir = m_dir.path();
        const std::string binary = firmwarePath();
        const std::string veth = "v" + std::to_string(m_index);
        m_pid = ::fork();
        if (m_pid == 0) {
            char go = 0;
            const bool unshared = ::unshare(CLONE_NEWNET) == 0;
            (void)!::write(toParent[1], unshared ? "1" : "0", 1);
            if (!unshared || ::read(toChild[0], &go, 1) != 1) {
                ::_exit(120);
            }
            const bool ready = run("ip link set lo up") && run("ip link set lo multicast on") &&
                               run("ip link set " + veth + "s name eth0") && run("ip link set eth0 up") &&
                               (!withAddress || addressCommands());
            const std::string log = dir + "/firmware.log";
            if (!ready || !std::freopen(log.c_str(), "w", stdout) || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0 ||
                ::chdir(dir.c_str()) != 0) {
                ::_exit(121);
            }
            ::setenv("ZARN_DATA_ROOT", (dir + "/data").c_str(), 1);
            ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            ::_exit(122);
        }
        char unshared = 0;
        if (m_pid < 0 || ::read(toParent[0], &unshared, 1) != 1 || unshared != '1') {
            return false;
        }
        const bool linked = run("ip link add " + veth + " type veth peer name " + veth + "s") &&
                            run("ip link set " + veth + "s netns " + std::to_string(m_pid)) &&
                            run("ip link set " + veth + " master br0") && run("ip link set " + veth + " up");
        (void)!::write(toChild[1], "g", 1);
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
            ::close(fd);
        }
        return linked;
    }

    // Gives the station's interface its address and multicast route from outside its namespace.
    bool addAddress() const
    {
        return inNamespace("ip addr add " + m_ip + "/24 dev eth0 && ip route add 224.0.0.0/4 dev eth0");
    }
    // GET of a route asked inside the station's namespace (reachable without an address).
    json localGet(const std::string& path) const
    {
        const std::string out =
            quietOutput("nsenter -t " + std::to_string(m_pid) + " -n curl -s -m 3 -H 'X-Key: " + m_key +
                        "' http://127.0.0.1:" + std::to_string(kHttpPort) + path);
        return json::parse(out, nullptr, false);
    }

    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    std::string output() const { return readFile(m_dir.path() + "/firmware.log"); }

    json get(const std::string& path) const
    {
        httplib::Client client(m_ip, kHttpPort);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(5, 0);
        const auto reply = client.Get(path.c_str(), httplib::Headers{{"X-Key", m_key}});
        if (!reply || reply->status != 200) {
            return json{{"http_status", reply ? reply->status : -1}, {"body", reply ? reply->body : ""}};
        }
        return json::parse(reply->body, nullptr, false);
    }

    const std::string& serial() const { return m_serial; }

private:
    bool addressCommands() const
    {
        return run("ip addr add " + m_ip + "/24 dev eth0") && run("ip route add 224.0.0.0/4 dev eth0");
    }
    bool inNamespace(const std::string& commands) const
    {
        return run("nsenter -t " + std::to_string(m_pid) + " -n sh -c '" + commands + "'");
    }

    int m_index;
    std::string m_serial;
    std::string m_ip;
    std::string m_key;
    TempDir m_dir;
    bool m_ok = false;
    pid_t m_pid = -1;
};

template <typename Pred>
bool waitUntil(Pred pred, long timeoutMs)
{
    const auto start = SteadyClock::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        // The API allows a client about one request a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    return true;
}

json entryOf(const json& list, const std::string& serial)
{
    if (list.is_object() && list.contains("results")) {
        for (const json& entry : list["results"]) {
            if (entry.value("serial_number", "") == serial) {
                return entry;
            }
        }
    }
    return json::object();
}

void sendForeignFrame()
{
    const std::vector<uint8_t> frame = coordination::discovery::encodeFrame(coordination::discovery::payloadText(
        {{"device", {{"serial_number", "FOREIGN-8"}}}, {"group", {{"energy_group_id", 8}}}}));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(25400);
    ::inet_pton(AF_INET, "239.255.0.1", &target.sin_addr);
    ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    ::close(fd);
}

TEST(DiscoveryStationsTest, ThreeStationsFindEachOtherAndALostOneGoesOffline)
{
    const std::vector<std::string> setup = {
        "ip link set lo up",
        "ip link add br0 type bridge mcast_snooping 0",
        "ip addr add 10.77.0.254/24 dev br0",
        "ip link set br0 up",
        "ip route add 224.0.0.0/4 dev br0",
        "command -v openssl",
    };
    const auto r = runInNetworkNamespace(
        setup,
        [] {
            std::vector<std::unique_ptr<Station>> stations;
            stations.push_back(std::make_unique<Station>(1, "ZS-A", "Bay A"));
            stations.push_back(std::make_unique<Station>(2, "ZS-B", "Bay B"));
            stations.push_back(std::make_unique<Station>(3, "ZS-C", "Bay C"));
            for (auto& station : stations) {
                ASSERT_TRUE(station->start()) << station->serial();
            }
            for (auto& station : stations) {
                ASSERT_TRUE(waitUntil(
                    [&] { return station->output().find("ZARN service started successfully") != std::string::npos; },
                    60000))
                    << station->output();
            }
            const auto started = SteadyClock::now();
            const char* const names[] = {"Bay A", "Bay B", "Bay C"};
            for (auto& station : stations) {
                json list;
                const bool all = waitUntil(
                    [&] {
                        list = station->get("/discovery");
                        for (const auto& other : stations) {
                            if (entryOf(list, other->serial()).empty()) {
                                return false;
                            }
                        }
                        return true;
                    },
                    15000);
                EXPECT_TRUE(all) << station->serial() << ": " << list.dump();
                for (size_t i = 0; i < stations.size(); ++i) {
                    const json entry = entryOf(list, stations[i]->serial());
                    EXPECT_EQ(entry.value("name", ""), names[i]) << list.dump();
                    EXPECT_EQ(entry.value("energy_group_id", 0), 7);
                }
            }
            EXPECT_LE(msSince(started), 12000 + 3000) << "listed within about 12 s of the starts";

            sendForeignFrame();
            for (auto& station : stations) {
                EXPECT_TRUE(waitUntil(
                    [&] {
                        return station->output().find(
                                   "Discovery: Rejecting device FOREIGN-8 with energy_group_id 8 (ours: 7)") !=
                               std::string::npos;
                    },
                    5000))
                    << station->serial();
                EXPECT_TRUE(entryOf(station->get("/discovery"), "FOREIGN-8").empty());
            }

            stations[2]->kill();
            const auto killed = SteadyClock::now();
            std::this_thread::sleep_for(std::chrono::seconds(23));
            EXPECT_TRUE(entryOf(stations[0]->get("/discovery"), "ZS-C").value("online", false))
                << "heard at most 30 s ago";
            EXPECT_TRUE(waitUntil(
                [&] { return !entryOf(stations[0]->get("/discovery"), "ZS-C").value("online", true); }, 20000));
            EXPECT_GE(msSince(killed), 25000);
            const json status = stations[0]->get("/discovery/status");
            EXPECT_EQ(status["server"].value("devices_total", 0), 3) << status.dump();
            EXPECT_EQ(status["server"].value("devices_online", 0), 2) << status.dump();
            EXPECT_TRUE(status["client"].value("running", false));
            for (auto& station : stations) {
                station->kill();
            }
        },
        "", 200000);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

TEST(DiscoveryStationsTest, StationStartedBeforeItsNetworkIsFoundOnceItsAddressComes)
{
    const std::vector<std::string> setup = {
        "ip link set lo up",
        "ip link add br0 type bridge mcast_snooping 0",
        "ip addr add 10.77.0.254/24 dev br0",
        "ip link set br0 up",
        "ip route add 224.0.0.0/4 dev br0",
        "command -v openssl",
        "command -v nsenter",
        "command -v curl",
    };
    const auto r = runInNetworkNamespace(
        setup,
        [] {
            Station early(1, "ZS-E", "Bay E");
            Station late(2, "ZS-L", "Bay L");
            ASSERT_TRUE(early.start());
            ASSERT_TRUE(late.start(false));
            for (const Station* station : {&early, &late}) {
                ASSERT_TRUE(waitUntil(
                    [&] { return station->output().find("ZARN service started successfully") != std::string::npos; },
                    60000))
                    << station->output();
            }
            // Without an address the server runs on and says why it is not in the group yet.
            json status;
            ASSERT_TRUE(waitUntil(
                [&] {
                    status = late.localGet("/discovery/status");
                    return status.is_object() && !status["server"].value("last_error", "").empty();
                },
                5000))
                << status.dump() << late.output();
            EXPECT_TRUE(status["server"].value("running", false)) << status.dump();
            EXPECT_EQ(status["server"].value("last_error", ""), "cannot join multicast group: No such device");
            std::this_thread::sleep_for(std::chrono::seconds(3));
            EXPECT_TRUE(late.localGet("/discovery/status")["server"].value("running", false));

            ASSERT_TRUE(late.addAddress());
            const auto addressed = SteadyClock::now();
            for (const Station* station : {&early, &late}) {
                json list;
                EXPECT_TRUE(waitUntil(
                    [&] {
                        list = station->get("/discovery");
                        return !entryOf(list, "ZS-E").empty() && !entryOf(list, "ZS-L").empty();
                    },
                    15000))
                    << station->serial() << ": " << list.dump();
            }
            EXPECT_LE(msSince(addressed), 15000);
            status = late.get("/discovery/status");
            EXPECT_TRUE(status["server"].value("running", false)) << status.dump();
            EXPECT_EQ(status["server"].value("last_error", "?"), "") << status.dump();
            const std::string log = late.output();
            size_t lines = 0;
            for (size_t at = log.find("Discovery server cannot join multicast group"); at != std::string::npos;
                 at = log.find("Discovery server cannot join multicast group", at + 1)) {
                ++lines;
            }
            EXPECT_EQ(lines, 1u) << "the reason is logged once: " << log;
            EXPECT_EQ(log.find("Discovery server socket setup failed"), std::string::npos) << log;
        },
        "", 120000);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn::test
