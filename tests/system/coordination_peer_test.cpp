// ctest-cost: 55
// ctest-timeout: 240
// The built firmware with the group's seed and a fake station (tests/system/coord_peer.mjs,
// signing independently with the same seed) over a real WebSocket connection: a verified
// announcement lists the peer in "connected_stations" and brings a HEARTBEAT every 5 s; an
// unsigned, tampered, replayed or stale (40 s either way) one is refused with its log line and
// brings none; a peer silent for more than 30 s is removed with the warning; a changed master
// flag while running empties the station table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/firmware_process.h"
#include "support/firmware_runner.h"
#include "support/group_station_files.h"
#include "support/test_support.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";

struct PeerRun {
    std::string sent;
    std::vector<json> heartbeats;  // each with "t", the arrival time in ms
    bool closedEarly = false;
};

class CoordinationPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v node >/dev/null 2>&1") != 0 ||
            std::system("command -v openssl >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "node or openssl missing";
        }
        m_wsPort = freeTcpPort();
        m_httpPort = freeTcpPort();
        writeFile(m_dir.file("config.json"),
                  json{{"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", m_wsPort}}}}},
                       {"device", {{"custom_name", "Peer test"}}},
                       {"group", {{"discovery_enabled", true}, {"topological_group_id", 3}, {"energy_group_id", 7}}}}
                      .dump());
        ASSERT_TRUE(writeGroupStationFiles(m_dir, kSeedHex, "FW-1"));
        m_firmware = std::make_unique<FirmwareRunner>(m_dir.path());
        ASSERT_TRUE(m_firmware->waitForOutput("ZARN service started successfully", 60000)) << m_firmware->output();
    }
    void TearDown() override
    {
        if (m_firmware) {
            m_firmware->signal(SIGTERM);
            m_firmware->waitExit(17000);
        }
    }

    // Runs the peer to its end.
    PeerRun runPeer(const std::string& variant, const std::string& stationId, int seconds,
                    const std::string& replayOf = "")
    {
        const std::string config = m_dir.file("peer-" + stationId + "-" + variant + ".json");
        writeFile(config, json{{"url", "ws://127.0.0.1:" + std::to_string(m_wsPort)},
                               {"seed", kSeedHex},
                               {"station_id", stationId},
                               {"topological_group_id", 3},
                               {"energy_group_id", 7},
                               {"variant", variant},
                               {"replay_of", replayOf},
                               {"seconds", seconds}}
                              .dump());
        const std::string command = "node " + sourceDir() + "/tests/system/coord_peer.mjs " + config;
        PeerRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return run;
        }
        char line[65536];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            const json event = json::parse(line, nullptr, false);
            if (event.is_discarded()) {
                continue;
            }
            if (event.value("ev", "") == "sent") {
                run.sent = event.value("data", "");
            } else if (event.value("ev", "") == "message") {
                const json message = json::parse(event.value("data", ""), nullptr, false);
                if (message.is_object() && message.value("type", "") == "HEARTBEAT") {
                    json beat = message;
                    beat["t"] = event.value("t", 0L);
                    run.heartbeats.push_back(beat);
                }
            }
        }
        ::pclose(pipe);
        return run;
    }

    json connectedStations() const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(5, 0);
        const auto reply = client.Get("/coordination/status");
        if (!reply || reply->status != 200) {
            return json::array();
        }
        return json::parse(reply->body, nullptr, false)["coordination"]["connected_stations"];
    }

    bool waitUntilListed(const std::string& id, long timeoutMs) const
    {
        for (long waited = 0; waited < timeoutMs; waited += 200) {
            if (lists(connectedStations(), id)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    static bool lists(const json& stations, const std::string& id)
    {
        for (const json& station : stations) {
            if (station.value("station_id", "") == id) {
                return true;
            }
        }
        return false;
    }

    // The firmware's coordination lines, for failure messages.
    std::string coordinationLines() const
    {
        std::istringstream in(m_firmware->output());
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (line.find("oordination") != std::string::npos || line.find("PQAuth") != std::string::npos) {
                out += line + "\n";
            }
        }
        return out;
    }

    TempDir m_dir;
    uint16_t m_wsPort = 0;
    uint16_t m_httpPort = 0;
    std::unique_ptr<FirmwareRunner> m_firmware;
};

TEST_F(CoordinationPeerTest, VerifiedPeerGetsHeartbeatsAndIsRemovedWhenSilent)
{
    auto peer = std::async(std::launch::async, [this] { return runPeer("signed", "PEER-1", 14); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const json stations = connectedStations();
    EXPECT_TRUE(lists(stations, "PEER-1")) << stations.dump();
    const PeerRun run = peer.get();
    ASSERT_GE(run.heartbeats.size(), 2u) << coordinationLines();
    for (size_t i = 1; i < run.heartbeats.size(); ++i) {
        const long gap = run.heartbeats[i]["t"].get<long>() - run.heartbeats[i - 1]["t"].get<long>();
        EXPECT_GE(gap, 4000) << "heartbeat " << i;
        EXPECT_LE(gap, 6500) << "heartbeat " << i;
    }
    EXPECT_EQ(run.heartbeats[0].value("station_id", ""), "FW-1");
    EXPECT_EQ(run.heartbeats[0]["signature"].get<std::string>().size(), 4412u) << "heartbeats are signed";

    // Silent since its announcement: removed after 30 s.
    EXPECT_TRUE(m_firmware->waitForOutput("StationCoordinationService: Station PEER-1 expired, removing", 40000));
    EXPECT_FALSE(lists(connectedStations(), "PEER-1"));
}

TEST_F(CoordinationPeerTest, ChangedFlagWhileRunningEmptiesTheStationTable)
{
    auto peer = std::async(std::launch::async, [this] { return runPeer("signed", "PEER-M", 8); });
    ASSERT_TRUE(waitUntilListed("PEER-M", 6000)) << coordinationLines();
    httplib::Client client("127.0.0.1", m_httpPort);
    client.set_read_timeout(5, 0);
    const auto reply = client.Post("/coordination/config", json{{"is_master", true}}.dump(), "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(connectedStations(), json::array()) << "the group's view changed: every station announces again";
    peer.get();
}

TEST_F(CoordinationPeerTest, RefusedAnnouncementsBringNoHeartbeat)
{
    // A first, good announcement whose text is replayed later on another connection.
    const PeerRun original = runPeer("signed", "PEER-R", 1);
    ASSERT_FALSE(original.sent.empty());
    struct Case {
        const char* variant;
        const char* id;
        const char* line;
    };
    // The replay first, while the original's timestamp is still fresh, so that only its nonce
    // can refuse it.
    const Case cases[] = {
        {"replay", "PEER-R", "[Coordination] Duplicate nonce detected, rejecting replay"},
        {"unsigned", "PEER-U", "[Coordination] Received unsigned message, rejecting"},
        {"tampered", "PEER-T", "[Coordination] Signature verification failed, rejecting message"},
        {"stale_past", "PEER-P", "is too old (now "},
        {"stale_future", "PEER-F", "is in the future (now "},
    };
    std::vector<std::future<PeerRun>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::async(std::launch::async,
                                  [this, c, &original] { return runPeer(c.variant, c.id, 8, original.sent); }));
        // One at a time; each connection's first refusal of the minute is logged.
        runs.back().wait();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const PeerRun run = runs[i].get();
        EXPECT_TRUE(run.heartbeats.empty()) << cases[i].variant;
        EXPECT_NE(m_firmware->output().find(cases[i].line), std::string::npos) << cases[i].variant;
        if (std::string(cases[i].id) != "PEER-R") {
            EXPECT_FALSE(lists(connectedStations(), cases[i].id)) << cases[i].variant;
        }
    }
}

}  // namespace
}  // namespace zarn::test
