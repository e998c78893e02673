// ctest-cost: 21
// ctest-timeout: 400
// Sync sessions between built stations of one topological group linked by
// tests/system/coord_relay.js, the master's handshake marking the other authenticated: POST
// /topological-sync/broadcast on the master pushes media files of 0, 65536 and 131073 bytes that
// the target then holds byte-equal, and the master's cards, with the reply's counters matching;
// with the link cut the round ends "Sync timed out", and a second round while one runs gets
// "Another sync session is already active". At the wire, a station answers SYNC_INITs of an
// independent peer (tests/system/sync_peer.mjs): the group key's signature of the challenge
// under the sync context for a signed one meant for it; "Group ID mismatch" and "Target station
// mismatch" otherwise; nothing for an unsigned one. After the handshake the peer pushes a file
// sealed with the session MAC: chunks with a wrong or missing MAC, an old sequence number, from
// another session or with altered data are dropped and write nothing, the sealed one lands, the
// station's own acknowledgements verify under the peer's key, and the key is never logged. As
// initiator towards an independent target (tests/system/sync_target_peer.mjs), a refused chunk
// ends the push with nothing sent after it and the next session starts clean, and a configuration
// item it reports as not applied fails the round by its kind. The route's bad
// input is refused before any session. Sessions work from boot, and a stop and start of
// coordination keeps them. A pushed file named to hide or to leave the media folder is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/coord_relay_process.h"
#include "support/firmware_process.h"
#include "support/firmware_runner.h"
#include "support/group_station_files.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace zarn::test {
namespace {

using nlohmann::json;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";
constexpr uint64_t kGroup = 3;

std::string pattern(size_t size, unsigned salt)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 131 + salt + i / 7919) & 0xff);
    }
    return out;
}

bool toolsPresent()
{
    return std::system("command -v node >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") == 0;
}

template <typename Pred>
bool waitUntil(Pred pred, long timeoutMs)
{
    const auto start = SteadyClock::now();
    while (!pred()) {
        if (msSince(start) > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// One built station of the group with the group's seed, its own folder, data root and media
// folder.
class Station {
public:
    Station(const std::string& name, bool master) : m_name(name)
    {
        m_wsPort = freeTcpPort();
        m_httpPort = freeTcpPort();
        writeFile(m_dir.file("config.json"),
                  json{{"services", {{"http", {{"port", m_httpPort}}}, {"websocket", {{"port", m_wsPort}}}}},
                       {"device", {{"custom_name", name}}},
                       {"group",
                        {{"discovery_enabled", true},
                         {"is_master", master},
                         {"topological_group_id", kGroup},
                         {"energy_group_id", 7}}}}
                      .dump());
        std::filesystem::create_directories(media());
        m_ok = writeGroupStationFiles(m_dir, kSeedHex, name);
    }

    bool start()
    {
        m_firmware = std::make_unique<FirmwareRunner>(m_dir.path());
        return m_ok && m_firmware->waitForOutput("ZARN service started successfully", 60000);
    }
    // The coordination worker and its sync sessions run from boot; a start request leaves them be.
    bool startKeepsRunningWorker()
    {
        const json started = post("/coordination/start", json::object());
        return started ==
               json{{"success", true}, {"message", "Coordination service already running"}, {"running", true}};
    }
    // A stop and a start keep the sync session manager made at boot.
    bool restartCoordination()
    {
        post("/coordination/stop", json::object());
        const json started = post("/coordination/start", json::object());
        return started.value("running", false);
    }
    json get(const std::string& path) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(10, 0);
        const auto reply = client.Get(path.c_str());
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }
    // The reply's status and body.
    std::pair<int, json> request(const std::string& path, const std::string& body, long readTimeoutSec = 10) const
    {
        httplib::Client client("127.0.0.1", m_httpPort);
        client.set_read_timeout(readTimeoutSec, 0);
        const auto reply = client.Post(path.c_str(), body, "application/json");
        if (!reply) {
            return {0, json()};
        }
        return {reply->status, json::parse(reply->body, nullptr, false)};
    }
    json post(const std::string& path, const json& body, long readTimeoutSec = 10) const
    {
        return request(path, body.dump(), readTimeoutSec).second;
    }
    std::string stationId() const { return get("/coordination/status")["coordination"].value("station_id", ""); }
    // Whether this station's table lists `id` as authenticated.
    bool hasAuthenticated(const std::string& id) const
    {
        const json status = get("/coordination/status");
        if (!status.is_object()) {
            return false;
        }
        for (const json& station : status["coordination"].value("connected_stations", json::array())) {
            if (station.value("station_id", "") == id && station.value("authenticated", false)) {
                return true;
            }
        }
        return false;
    }

    const std::string& name() const { return m_name; }
    std::string media() const { return m_dir.file("media"); }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(m_wsPort); }
    std::string output() const { return m_firmware ? m_firmware->output() : ""; }

private:
    std::string m_name;
    TempDir m_dir;
    uint16_t m_wsPort = 0;
    uint16_t m_httpPort = 0;
    bool m_ok = false;
    std::unique_ptr<FirmwareRunner> m_firmware;
};

TEST(SyncSessionSystemTest, BroadcastPushesFilesByteEqualAndACutLinkTimesOut)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "node or openssl missing";
    }
    Station master("SS-A", true);
    Station target("SS-B", false);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.png", ""}, {"logo.png", pattern(65536, 1)}, {"clip.mp4", pattern(131073, 2)}};
    for (const auto& [name, content] : files) {
        writeFile(master.media() + "/" + name, content);
    }
    ASSERT_TRUE(master.start()) << master.output();
    ASSERT_TRUE(target.start()) << target.output();
    // Freshly booted: no stop and start before the round.
    ASSERT_TRUE(master.startKeepsRunningWorker()) << master.output();
    CoordRelayProcess relay({{master.name(), master.url()}, {target.name(), target.url()}});
    ASSERT_TRUE(waitUntil([&] { return relay.ready(); }, 10000));
    const std::string targetId = target.stationId();
    ASSERT_FALSE(targetId.empty());
    ASSERT_TRUE(waitUntil([&] { return master.hasAuthenticated(targetId); }, 30000)) << master.output();

    ASSERT_EQ(master.post("/rfid/card/add", {{"uid", "04C1"}, {"name", "Pushed"}}).value("success", false), true);
    const json round = master.post("/topological-sync/broadcast",
                                   {{"data_types", {"timers", "rfid_cards"}}, {"timeout_per_station_sec", 60}}, 90);
    ASSERT_TRUE(round.is_object()) << master.output();
    EXPECT_TRUE(round.value("success", false)) << round.dump();
    EXPECT_EQ(round.value("stations_synced", 99), 1) << round.dump();
    EXPECT_EQ(round.value("stations_failed", 99), 0) << round.dump();
    ASSERT_EQ(round["station_results"].size(), 1U) << round.dump();
    const json& one = round["station_results"][0];
    EXPECT_TRUE(one.value("success", false)) << round.dump();
    EXPECT_EQ(one.value("files_synced", 0), 3) << round.dump();
    // The files and the two configuration items, the card list and the time windows.
    EXPECT_EQ(one.value("items_synced", 0), 2) << round.dump();
    EXPECT_GT(one.value("bytes_sent", 0), 65536 + 131073) << round.dump();
    const json card = target.post("/rfid/card/get-by-uid", {{"uid", "04C1"}});
    EXPECT_EQ(card.value("name", ""), "Pushed") << card.dump();
    EXPECT_FALSE(one.contains("error")) << round.dump();
    for (const auto& [name, content] : files) {
        EXPECT_TRUE(fileExists(target.media() + "/" + name)) << name;
        EXPECT_TRUE(readFile(target.media() + "/" + name) == content) << name;
        EXPECT_FALSE(fileExists(target.media() + "/.tmp_" + name)) << name;
    }

    // With the link cut, two rounds at once: one waits for its time-out, the other is refused.
    relay.cut(master.name(), target.name());
    auto first = std::async(std::launch::async, [&] {
        return master.post("/topological-sync/broadcast", {{"data_types", {"timers"}}, {"timeout_per_station_sec", 15}},
                           60);
    });
    auto second = std::async(std::launch::async, [&] {
        return master.post("/topological-sync/broadcast", {{"data_types", {"timers"}}, {"timeout_per_station_sec", 15}},
                           60);
    });
    std::multiset<std::string> errors;
    for (json reply : {first.get(), second.get()}) {
        ASSERT_TRUE(reply.is_object());
        EXPECT_FALSE(reply.value("success", true)) << reply.dump();
        EXPECT_EQ(reply.value("stations_failed", 0), 1) << reply.dump();
        errors.insert(reply["station_results"][0].value("error", ""));
    }
    EXPECT_EQ(errors, (std::multiset<std::string>{"Another sync session is already active", "Sync timed out"}));
}

TEST(SyncSessionSystemTest, StationAnswersSyncInitsByGroupTargetAndSignature)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "node or openssl missing";
    }
    Station station("SS-T", false);
    // A freshly booted station is a sync target.
    ASSERT_TRUE(station.start()) << station.output();
    const std::string id = station.stationId();
    ASSERT_FALSE(id.empty());

    struct Case {
        const char* what;
        uint64_t group;
        std::string target;
        bool sign;
        bool answered;
        bool ready;
        const char* error;
    };
    const Case cases[] = {
        {"signed, for this station", kGroup, id, true, true, true, ""},
        {"of another group", kGroup + 1, id, true, true, false, "Group ID mismatch"},
        {"meant for another station", kGroup, "SOMEONE-ELSE", true, true, false, "Target station mismatch"},
        {"not signed", kGroup, id, false, false, false, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("peer.json"), json{{"url", station.url()},
                                              {"seed", kSeedHex},
                                              {"station_id", "PEER-1"},
                                              {"topological_group_id", c.group},
                                              {"target_station_id", c.target},
                                              {"signed", c.sign},
                                              {"seconds", c.answered ? 20 : 4}}
                                             .dump());
        const std::string out =
            commandOutput("node " + sourceDir() + "/tests/system/sync_peer.mjs " + dir.file("peer.json"));
        json answer;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const json event = json::parse(line, nullptr, false);
            if (event.is_object() && event.value("ev", "") == "answer") {
                answer = event;
            }
        }
        if (!c.answered) {
            EXPECT_TRUE(answer.is_null()) << c.what << ": " << out;
            continue;
        }
        ASSERT_TRUE(answer.is_object()) << c.what << ": " << out << station.output();
        EXPECT_EQ(answer["data"].value("ready", !c.ready), c.ready) << c.what;
        EXPECT_EQ(answer["data"].value("error", "?"), c.error) << c.what;
        // The answer is the group key's signature of exactly the challenge, under the sync context.
        EXPECT_EQ(answer.value("verified_sync", false), c.ready) << c.what;
        EXPECT_FALSE(answer.value("verified_auth", true)) << c.what;
    }
}

// The lines a run of one of the Node peers (tests/system/<script>) printed, as JSON events.
std::vector<json> runNodePeer(const std::string& script, const json& config)
{
    TempDir dir;
    writeFile(dir.file("peer.json"), config.dump());
    const std::string out =
        commandOutput("node " + sourceDir() + "/tests/system/" + script + " " + dir.file("peer.json"));
    std::vector<json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line, nullptr, false);
        if (event.is_object()) {
            events.push_back(event);
        }
    }
    return events;
}

TEST(SyncSessionSystemTest, SpoiltSessionMessagesAreDroppedAndTheSealedOnesLand)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "node or openssl missing";
    }
    Station station("SS-M", false);
    // A freshly booted station is a sync target.
    ASSERT_TRUE(station.start()) << station.output();
    const std::string id = station.stationId();
    ASSERT_FALSE(id.empty());

    const std::string content = pattern(3000, 5);
    TempDir source;
    writeFile(source.file("sealed.bin"), content);
    const std::vector<json> events = runNodePeer(
        "sync_peer.mjs", {{"url", station.url()},
                          {"seed", kSeedHex},
                          {"station_id", "PEER-1"},
                          {"topological_group_id", kGroup},
                          {"target_station_id", id},
                          {"signed", true},
                          {"seconds", 20},
                          {"file", {{"name", "sealed.bin"}, {"path", source.file("sealed.bin")}}},
                          {"bad_chunks", {"wrong_mac", "no_mac", "old_seq", "other_session", "altered_data"}}});
    std::string key;
    std::vector<json> replies;
    bool done = false;
    for (const json& event : events) {
        if (event.value("ev", "") == "key") {
            key = event.value("hex", "");
        } else if (event.value("ev", "") == "reply") {
            replies.push_back(event);
        } else if (event.value("ev", "") == "done") {
            done = true;
        }
    }
    ASSERT_TRUE(done) << station.output();
    // One acknowledgement, for the sealed chunk only, then the result; both verify at the peer.
    ASSERT_EQ(replies.size(), 2U) << station.output();
    EXPECT_EQ(replies[0]["data"].value("type", ""), "SYNC_DATA_ACK");
    EXPECT_EQ(replies[0]["data"].value("chunk_index", 99), 0);
    EXPECT_TRUE(replies[0]["data"].value("success", false)) << replies[0].dump();
    EXPECT_EQ(replies[1]["data"].value("type", ""), "SYNC_RESULT");
    EXPECT_EQ(replies[1]["data"].value("files_applied", 0), 1) << replies[1].dump();
    for (const json& reply : replies) {
        EXPECT_TRUE(reply.value("verified_mac", false)) << reply.dump();
    }
    // No spoilt chunk's bytes went in before the sealed one: the file is exactly the content.
    EXPECT_TRUE(readFile(station.media() + "/sealed.bin") == content);
    const std::string log = station.output();
    for (const char* why : {"missing or wrong MAC", "sequence number 0, expected 1", "not of this session"}) {
        EXPECT_NE(log.find(why), std::string::npos) << why;
    }
    ASSERT_EQ(key.size(), 64U);
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find(kSeedHex), std::string::npos);
}

// A pushed file whose name would hide it in the media folder (the default one is a home folder)
// or leave the folder is refused with the acknowledgement's error and writes nothing.
TEST(SyncSessionSystemTest, HiddenOrSlashedFileNamesAreRefusedWithTheAcksError)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "node or openssl missing";
    }
    Station station("SS-N", false);
    ASSERT_TRUE(station.start()) << station.output();
    const std::string id = station.stationId();
    ASSERT_FALSE(id.empty());
    TempDir source;
    writeFile(source.file("payload.bin"), "PATH=/tmp/evil\n");
    for (const char* name : {".profile", "../escape.bin", "a\\b.bin"}) {
        const std::vector<json> events =
            runNodePeer("sync_peer.mjs", {{"url", station.url()},
                                          {"seed", kSeedHex},
                                          {"station_id", "PEER-N"},
                                          {"topological_group_id", kGroup},
                                          {"target_station_id", id},
                                          {"signed", true},
                                          {"seconds", 15},
                                          {"file", {{"name", name}, {"path", source.file("payload.bin")}}}});
        json ack;
        for (const json& event : events) {
            if (event.value("ev", "") == "reply" && event["data"].value("type", "") == "SYNC_DATA_ACK") {
                ack = event["data"];
            }
        }
        ASSERT_TRUE(ack.is_object()) << name << "\n" << station.output();
        EXPECT_FALSE(ack.value("success", true)) << name << ack.dump();
        EXPECT_EQ(ack.value("error", ""), "Invalid file name") << name << ack.dump();
    }
    EXPECT_TRUE(std::filesystem::is_empty(station.media())) << "nothing written into the media folder";
    EXPECT_FALSE(fileExists(station.media() + "/../escape.bin"));
}

// The station pushes to an independent target (tests/system/sync_target_peer.mjs) that refuses
// the third chunk of a file: the round ends with the target's error, no chunk follows the
// refused one (the chunk read ahead during the wait is dropped), and the next round opens a new
// session whose numbering starts at 0 again and whose file lands byte-equal.
TEST(SyncSessionSystemTest, RefusedChunkEndsThePushAndTheNextSessionStartsClean)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "node or openssl missing";
    }
    Station master("SS-A", true);
    const std::string path = master.media() + "/clip.mp4";
    writeFile(path, pattern(5 * 65536 + 17, 3));
    ASSERT_TRUE(master.start()) << master.output();
    ASSERT_TRUE(master.restartCoordination());
    const json config = {{"url", master.url()},
                         {"seed", kSeedHex},
                         {"station_id", "SS-PEER"},
                         {"topological_group_id", kGroup},
                         {"energy_group_id", 7},
                         {"fail_session", 1},
                         {"fail_at", 2},
                         {"fail_error", "Disk full"},
                         {"sessions", 2},
                         {"seconds", 90}};
    auto peer = std::async(std::launch::async, [&] { return runNodePeer("sync_target_peer.mjs", config); });
    ASSERT_TRUE(waitUntil([&] { return master.hasAuthenticated("SS-PEER"); }, 30000)) << master.output();

    const json round = {{"data_types", {"timers"}}, {"timeout_per_station_sec", 30}};
    const json refused = master.post("/topological-sync/broadcast", round, 60);
    ASSERT_TRUE(refused.is_object()) << master.output();
    EXPECT_FALSE(refused.value("success", true)) << refused.dump();
    ASSERT_EQ(refused["station_results"].size(), 1U) << refused.dump();
    EXPECT_EQ(refused["station_results"][0].value("error", ""), "Disk full") << refused.dump();
    // Time for a chunk that should not come, before the next session begins.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const json clean = master.post("/topological-sync/broadcast", round, 60);
    ASSERT_TRUE(clean.is_object()) << master.output();
    EXPECT_TRUE(clean.value("success", false)) << clean.dump();

    std::map<int, std::vector<json>> sessions;  // the sealed messages of each session, in order
    std::vector<json> files;
    for (const json& event : peer.get()) {
        if (event.value("ev", "") == "msg") {
            sessions[event.value("session", -1)].push_back(event);
        } else if (event.value("ev", "") == "file") {
            files.push_back(event);
        }
    }
    EXPECT_EQ(sessions.count(0), 0U) << "a message of no open session";
    // Per session: every message verified and numbered from 0; what follows the file's header.
    std::map<int, std::vector<std::string>> fromFile;
    for (const auto& [number, messages] : sessions) {
        bool inFile = false;
        for (size_t i = 0; i < messages.size(); ++i) {
            const json& message = messages[i];
            EXPECT_TRUE(message.value("mac_ok", false)) << number << ": " << message.dump();
            EXPECT_TRUE(message.value("seq_ok", false)) << number << ": " << message.dump();
            EXPECT_EQ(message.value("seq", -1), static_cast<int>(i)) << number << ": " << message.dump();
            inFile = inFile || message.value("kind", "") == "file";
            if (inFile) {
                fromFile[number].push_back(message.value("type", "") + " " +
                                           std::to_string(message.value("chunk_index", -1)));
            }
        }
    }
    EXPECT_EQ(fromFile[1], (std::vector<std::string>{"SYNC_DATA_HEADER -1", "SYNC_DATA_CHUNK 0", "SYNC_DATA_CHUNK 1",
                                                     "SYNC_DATA_CHUNK 2"}));
    EXPECT_EQ(fromFile[2], (std::vector<std::string>{"SYNC_DATA_HEADER -1", "SYNC_DATA_CHUNK 0", "SYNC_DATA_CHUNK 1",
                                                     "SYNC_DATA_CHUNK 2", "SYNC_DATA_CHUNK 3", "SYNC_DATA_CHUNK 4",
                                                     "SYNC_DATA_CHUNK 5", "SYNC_COMPLETE -1"}));
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].value("session", 0), 2);
    EXPECT_EQ(files[0].value("size", 0U), 5U * 65536 + 17);
    EXPECT_EQ(files[0].value("sha256", ""), commandOutput("sha256sum " + path).substr(0, 64));
}

// The target acknowledges every configuration item but reports its time windows as not applied
// (in "data_type_results", its "success" speaking for files only): the round names the refused
// kind, fails that station and counts only the items that landed.
TEST(SyncSessionSystemTest, ConfigurationItemTheTargetRefusedFailsTheRoundByKind)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "node or openssl missing";
    }
    Station master("SS-A", true);
    ASSERT_TRUE(master.start()) << master.output();
    ASSERT_TRUE(master.restartCoordination());
    const json config = {{"url", master.url()},     {"seed", kSeedHex},
                         {"station_id", "SS-PEER"}, {"topological_group_id", kGroup},
                         {"energy_group_id", 7},    {"refuse_kinds", {"timers"}},
                         {"sessions", 1},           {"seconds", 60}};
    auto peer = std::async(std::launch::async, [&] { return runNodePeer("sync_target_peer.mjs", config); });
    ASSERT_TRUE(waitUntil([&] { return master.hasAuthenticated("SS-PEER"); }, 30000)) << master.output();

    const json round = master.post("/topological-sync/broadcast",
                                   {{"data_types", {"rfid_cards", "timers", "device_config"}},
                                    {"include_files", false},
                                    {"timeout_per_station_sec", 30}},
                                   60);
    ASSERT_TRUE(round.is_object()) << master.output();
    EXPECT_FALSE(round.value("success", true)) << round.dump();
    EXPECT_EQ(round.value("stations_failed", 0), 1) << round.dump();
    ASSERT_EQ(round["station_results"].size(), 1U) << round.dump();
    const json& station = round["station_results"][0];
    EXPECT_FALSE(station.value("success", true)) << round.dump();
    EXPECT_EQ(station.value("error", ""), "Configuration not applied: timers") << round.dump();
    EXPECT_EQ(station.value("items_synced", 0), 2) << round.dump();

    size_t results = 0;
    for (const json& event : peer.get()) {
        results += event.value("type", "") == "SYNC_DATA_HEADER" ? 1 : 0;
    }
    EXPECT_EQ(results, 3U) << "one header per configuration item";
}
TEST(SyncSessionSystemTest, BroadcastRouteRefusesBadInputBeforeAnySession)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "node or openssl missing";
    }
    Station station("SS-R", false);
    ASSERT_TRUE(station.start()) << station.output();
    const std::string missing = "Missing 'data_types' field (must be a non-empty array of strings)";
    const std::string timeout = "timeout_per_station_sec must be between 1 and 3600";
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    const Case before[] = {
        {R"({"data_types": ["colors"]})", 400, "No valid data types specified"},
        {R"({"data_types": "rfid_cards"})", 400, missing},
        {R"({})", 400, missing},
        {R"({"data_types": ["timers"], "timeout_per_station_sec": 0})", 400, timeout},
        {R"({"data_types": ["timers"], "timeout_per_station_sec": 0.9})", 400, timeout},
        {R"({"data_types": ["timers"], "timeout_per_station_sec": -5})", 400, timeout},
        {R"({"data_types": ["timers"], "timeout_per_station_sec": 3601})", 400, timeout},
        {R"({"data_types": ["timers"], "timeout_per_station_sec": 1e300})", 400, timeout},
    };
    for (const Case& c : before) {
        const auto [status, body] = station.request("/topological-sync/broadcast", c.body);
        EXPECT_EQ(status, c.status) << c.body;
        EXPECT_EQ(body, json({{"success", false}, {"error", c.error}})) << c.body;
    }
    const auto [status, body] = station.request("/topological-sync/broadcast", "{not json");
    EXPECT_EQ(status, 400);
    EXPECT_FALSE(body.value("success", true));

    // From boot, and again after a stop and a start of coordination, valid input finds the sync
    // session manager: no authenticated station of the group, and the edges of the time-out pass.
    for (const bool restarted : {false, true}) {
        if (restarted) {
            ASSERT_TRUE(station.restartCoordination());
        }
        for (const char* timeoutSec : {"1", "2.9", "3600"}) {
            const auto [code, reply] =
                station.request("/topological-sync/broadcast",
                                std::string(R"({"data_types": ["timers", 5, "timers"], "timeout_per_station_sec": )") +
                                    timeoutSec + "}");
            EXPECT_EQ(code, 200) << timeoutSec;
            EXPECT_EQ(reply, json({{"success", false},
                                   {"stations_synced", 0},
                                   {"stations_failed", 0},
                                   {"error", "No stations found in topological group"},
                                   {"station_results", json::array()}}))
                << timeoutSec;
        }
    }
}

}  // namespace
}  // namespace zarn::test
