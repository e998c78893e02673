// Sync sessions between two managers joined by a small bus that carries every message as JSON
// text and delivers it on its own thread, as the local WebSocket server does, with the group
// key's challenge signatures made by real signers: files of 0, 65536 and 131073 bytes arrive
// byte-equal in the right number of chunks together with configuration items; every refusal
// reaches the initiator; a cut link times out and the abandoned target ends after its idle
// time; a second session, a cancel and a round over the group behave as the status route shows;
// a cancel in the middle of a push sends nothing more and leaves the next session clean.
// ctest-labels: concurrency
#include "zarn/coordination/sync_session_manager.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stl/time.h"
#include "support/test_support.h"
#include "zarn/coordination/pq_authenticator.h"
#include "zarn/coordination/station_coordination_service.h"

namespace zarn::coordination {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr uint8_t kGroupSeed[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr uint8_t kOtherSeed[32] = {9};

stl::String s(const std::string& text)
{
    return stl::String(text.c_str());
}

std::string pattern(size_t size, unsigned salt)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 31 + salt + i / 4093) & 0xff);
    }
    return out;
}

// Carries messages between managers by address; one delivery thread, a filter that can drop.
class Bus {
public:
    Bus() : m_thread([this] { run(); }) {}
    ~Bus()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void attach(const std::string& address, SyncSessionManager* manager)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_endpoints[address] = manager;
    }
    // Returns false for a message to drop.
    void setFilter(std::function<bool(const nlohmann::json&)> filter)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_filter = std::move(filter);
    }
    bool post(const std::string& from, const std::string& to, const CoordinationMessageBase& message)
    {
        return postWire(from, to, message.serialize());
    }
    bool postText(const std::string& from, const std::string& to, const std::string& text)
    {
        return postWire(from, to, nlohmann::json::parse(text));
    }
    // Replaces each message sent by what the function returns (none: dropped).
    void setRewrite(std::function<std::vector<nlohmann::json>(const nlohmann::json&)> rewrite)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_rewrite = std::move(rewrite);
    }
    // Runs `task` on the delivery thread after the messages posted before it.
    bool defer(std::function<void()> task)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back({"", "", "", std::move(task)});
        m_wake.notify_all();
        return true;
    }
    bool postWire(const std::string& from, const std::string& to, const nlohmann::json& wire)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_endpoints.count(to) == 0) {
            return false;
        }
        m_log.push_back(wire);
        if (m_filter && !m_filter(wire)) {
            return true;
        }
        for (const nlohmann::json& delivered : m_rewrite ? m_rewrite(wire) : std::vector<nlohmann::json>{wire}) {
            m_queue.push_back({from, to, delivered.dump(), nullptr});
        }
        m_wake.notify_all();
        return true;
    }
    std::vector<nlohmann::json> log()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_log;
    }

private:
    struct Item {
        std::string from;
        std::string to;
        std::string text;
        std::function<void()> task;  // a deferred task in place of a message
    };
    template <typename MessageT>
    static void deliver(const nlohmann::json& json, const stl::String& from, SyncSessionManager& manager,
                        void (SyncSessionManager::*handler)(const MessageT&, const stl::String&))
    {
        MessageT message;
        ASSERT_TRUE(message.deserialize(json)) << json.dump();
        (manager.*handler)(message, from);
    }
    void run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (true) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                return;
            }
            const Item item = m_queue.front();
            m_queue.pop_front();
            SyncSessionManager* manager = m_endpoints[item.to];
            lock.unlock();
            if (item.task) {
                item.task();
                lock.lock();
                continue;
            }
            const nlohmann::json json = nlohmann::json::parse(item.text);
            const stl::String from = s(item.from);
            switch (stringToMessageType(s(json["type"].get<std::string>()))) {
            case MessageTypeE::SYNC_INIT:
                deliver(json, from, *manager, &SyncSessionManager::handleSyncInit);
                break;
            case MessageTypeE::SYNC_AUTH_RESPONSE:
                deliver(json, from, *manager, &SyncSessionManager::handleSyncAuthResponse);
                break;
            case MessageTypeE::SYNC_DATA_HEADER:
                deliver(json, from, *manager, &SyncSessionManager::handleSyncDataHeader);
                break;
            case MessageTypeE::SYNC_DATA_CHUNK:
                deliver(json, from, *manager, &SyncSessionManager::handleSyncDataChunk);
                break;
            case MessageTypeE::SYNC_DATA_ACK:
                deliver(json, from, *manager, &SyncSessionManager::handleSyncDataAck);
                break;
            case MessageTypeE::SYNC_COMPLETE:
                deliver(json, from, *manager, &SyncSessionManager::handleSyncComplete);
                break;
            case MessageTypeE::SYNC_RESULT:
                deliver(json, from, *manager, &SyncSessionManager::handleSyncResult);
                break;
            default:
                ADD_FAILURE() << "unexpected " << item.text;
            }
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::map<std::string, SyncSessionManager*> m_endpoints;
    std::function<bool(const nlohmann::json&)> m_filter;
    std::function<std::vector<nlohmann::json>(const nlohmann::json&)> m_rewrite;
    std::deque<Item> m_queue;
    std::vector<nlohmann::json> m_log;
    std::thread m_thread;
};

// One station's end of the bus, with its own signer (or none) and station table.
class BusChannel : public SyncSessionChannel {
public:
    BusChannel(Bus& bus, std::string self, const uint8_t* seed) : m_bus(bus), m_self(std::move(self))
    {
        if (seed != nullptr) {
            m_signer.loadSeed(seed, 32);
        }
    }
    bool sendTo(const stl::String& address, const CoordinationMessageBase& message) override
    {
        return m_bus.post(m_self, address.c_str(), message);
    }
    bool sendSealedTo(const stl::String& address, std::string text) override
    {
        return m_bus.postText(m_self, address.c_str(), text);
    }
    bool deriveSessionKey(const stl::String& challenge, const std::string& info, SyncSessionMac::Key& key) override
    {
        const std::vector<uint8_t> salt = PQAuthenticator::base64Decode(challenge);
        return m_signer.deriveFromSeed(salt.data(), salt.size(), info, key);
    }
    std::vector<ConnectedStation> stations() override { return table; }
    bool hasGroupKey() override { return m_signer.hasKeyPair(); }
    stl::String signChallenge(const stl::String& challenge) override
    {
        return m_signer.signChallenge(challenge, PQAuthenticator::kSyncContext);
    }
    bool verifyChallenge(const stl::String& challenge, const stl::String& signature) override
    {
        return m_signer.verifyResponse(challenge, signature, PQAuthenticator::kSyncContext);
    }

    std::vector<ConnectedStation> table;

private:
    Bus& m_bus;
    std::string m_self;
    PQAuthenticator m_signer;
};

class SyncSessionTest : public ::testing::Test {
public:  // the cases of a table arrange the fixture
    void SetUp() override
    {
        m_initiatorChannel = std::make_shared<BusChannel>(m_bus, "10.0.0.1:1", kGroupSeed);
        setTargetKey(kGroupSeed);
        setUpManager(m_initiator, m_initiatorChannel, "INIT", m_dir.path() + "/init");
        m_bus.attach("10.0.0.1:1", &m_initiator);
        m_bus.attach("10.0.0.2:1", &m_target);
        m_target.setClock([this] { return m_now.load(); });
        m_target.fileManager().setFreeSpaceProbe([this](const std::string&, uint64_t& free) {
            free = m_free;
            return true;
        });
    }
    void setTargetKey(const uint8_t* seed)
    {
        m_targetChannel = std::make_shared<BusChannel>(m_bus, "10.0.0.2:1", seed);
        setUpManager(m_target, m_targetChannel, "TARGET", m_dir.path() + "/target");
    }
    static void setUpManager(SyncSessionManager& manager, std::shared_ptr<BusChannel> channel, const char* id,
                             const std::string& media)
    {
        manager.setChannel(std::move(channel));
        manager.setStationId(s(id));
        manager.setTopologicalGroupId(4);
        manager.setMediaDirectory(s(media));
    }
    StationSyncResult sync(const std::vector<SyncDataTypeE>& kinds, bool files, uint32_t timeoutMs = 20000,
                           const char* target = "TARGET")
    {
        return m_initiator.syncToStation(s("10.0.0.2:1"), s(target), kinds, files, timeoutMs);
    }
    size_t countOf(const char* type, const std::function<bool(const nlohmann::json&)>& also = nullptr)
    {
        size_t n = 0;
        const std::vector<nlohmann::json> log = m_bus.log();
        for (size_t i = m_logStart; i < log.size(); ++i) {
            const nlohmann::json& message = log[i];
            if (message["type"] == type && (!also || also(message))) {
                ++n;
            }
        }
        return n;
    }

    TempDir m_dir;
    size_t m_logStart = 0;  // messages before this one are not counted
    std::atomic<uint64_t> m_now{1000};
    uint64_t m_free = 1ULL << 40;
    SyncSessionManager m_initiator;
    SyncSessionManager m_target;
    Bus m_bus;  // after the managers: stopped first, so no delivery reaches a destroyed one
    std::shared_ptr<BusChannel> m_initiatorChannel;
    std::shared_ptr<BusChannel> m_targetChannel;
};

TEST_F(SyncSessionTest, FilesAndConfigurationItemsArriveWhole)
{
    const std::map<std::string, std::string> files = {
        {"empty.png", ""}, {"logo.png", pattern(65536, 1)}, {"clip.mp4", pattern(131073, 2)}};
    std::filesystem::create_directories(m_dir.path() + "/init");
    for (const auto& [name, content] : files) {
        writeFile(m_dir.path() + "/init/" + name, content);
    }
    m_initiator.setConfigDataProvider([](SyncDataTypeE kind) {
        return kind == SyncDataTypeE::RFID_CARDS ? s(R"([{"uid":"04A1"}])") : stl::String();
    });
    std::vector<std::pair<SyncDataTypeE, std::string>> applied;
    m_target.setConfigDataApplier([&applied](SyncDataTypeE kind, const stl::String& text, uint64_t) {
        applied.emplace_back(kind, text.c_str());
        return true;
    });

    const StationSyncResult result = sync({SyncDataTypeE::RFID_CARDS, SyncDataTypeE::TIMERS}, true);
    EXPECT_TRUE(result.success) << result.error.c_str();
    EXPECT_EQ(result.station_ip, s("10.0.0.2:1"));
    EXPECT_EQ(result.items_synced, 1U) << "a kind without data is skipped";
    EXPECT_EQ(result.files_synced, 3U);
    EXPECT_EQ(result.bytes_sent, 16U + 65536U + 131073U);
    for (const auto& [name, content] : files) {
        EXPECT_EQ(readFile(m_dir.path() + "/target/" + name), content) << name;
    }
    EXPECT_FALSE(test::fileExists(m_dir.path() + "/target/.tmp_empty.png"));
    ASSERT_EQ(applied.size(), 1U);
    EXPECT_EQ(applied[0], std::make_pair(SyncDataTypeE::RFID_CARDS, std::string(R"([{"uid":"04A1"}])")));

    // Chunks per file follow from the headers: one for 0 bytes, then ceil(size / 64 KiB).
    std::map<std::string, uint32_t> chunksAnnounced;
    std::string current;
    std::map<std::string, size_t> chunksSent;
    for (const nlohmann::json& message : m_bus.log()) {
        if (message["type"] == "SYNC_DATA_HEADER") {
            current = message["filename"];
            chunksAnnounced[current] = message["total_chunks"];
        } else if (message["type"] == "SYNC_DATA_CHUNK") {
            ++chunksSent[current];
        }
    }
    EXPECT_EQ(chunksSent["empty.png"], 1U);
    EXPECT_EQ(chunksSent["logo.png"], 1U);
    EXPECT_EQ(chunksSent["clip.mp4"], 3U);
    EXPECT_EQ(chunksAnnounced["clip.mp4"], 3U);
    EXPECT_EQ(countOf("SYNC_RESULT", [](const nlohmann::json& m) { return m["files_applied"] == 3; }), 1U);
    EXPECT_FALSE(m_initiator.getStatus().active);
    EXPECT_FALSE(m_target.getStatus().active);
}

// The target's SYNC_RESULT keeps "success" for its files and reports each configuration item in
// "data_type_results": the initiator fails the session for a refused item, names its kind and
// does not count it as synced.
TEST_F(SyncSessionTest, ConfigurationItemTheTargetRefusedFailsTheSessionByKind)
{
    m_initiator.setConfigDataProvider(
        [](SyncDataTypeE kind) { return s(std::string("{\"kind\":") + std::to_string(static_cast<int>(kind)) + "}"); });
    struct Case {
        const char* what;
        std::vector<SyncDataTypeE> refused;
        bool success;
        uint32_t itemsSynced;
        const char* error;
    };
    const Case cases[] = {
        {"every item applied", {}, true, 3, ""},
        {"time windows refused", {SyncDataTypeE::TIMERS}, false, 2, "Configuration not applied: timers"},
        {"cards and settings refused",
         {SyncDataTypeE::RFID_CARDS, SyncDataTypeE::DEVICE_CONFIG},
         false,
         1,
         "Configuration not applied: rfid_cards, device_config"},
    };
    for (const Case& c : cases) {
        m_logStart = m_bus.log().size();
        std::vector<uint64_t> versions;
        m_target.setConfigDataApplier([&](SyncDataTypeE kind, const stl::String&, uint64_t version) {
            versions.push_back(version);
            return std::find(c.refused.begin(), c.refused.end(), kind) == c.refused.end();
        });
        const uint64_t before = static_cast<uint64_t>(stl::time::getUTCMillis().value());
        const StationSyncResult result =
            sync({SyncDataTypeE::RFID_CARDS, SyncDataTypeE::TIMERS, SyncDataTypeE::DEVICE_CONFIG}, false);
        EXPECT_EQ(result.success, c.success) << c.what;
        EXPECT_EQ(result.error, s(c.error)) << c.what;
        EXPECT_EQ(result.items_synced, c.itemsSynced) << c.what;
        // The wire is unchanged: the target's "success" speaks for its files only.
        EXPECT_EQ(countOf("SYNC_RESULT",
                          [&](const nlohmann::json& m) {
                              return m["success"] == true && m["data_type_results"].size() == 3 &&
                                     m["items_applied"] == 3 - c.refused.size();
                          }),
                  1U)
            << c.what;
        // Each item reaches the applier with the version of its header: the initiator's clock.
        ASSERT_EQ(versions.size(), 3U) << c.what;
        for (uint64_t version : versions) {
            EXPECT_GE(version, before) << c.what;
            EXPECT_LE(version, static_cast<uint64_t>(stl::time::getUTCMillis().value())) << c.what;
        }
    }
}

TEST_F(SyncSessionTest, RefusedSessionsTellTheInitiatorWhy)
{
    struct Case {
        const char* what;
        std::function<void(SyncSessionTest&)> arrange;
        const char* target;
        const char* error;
    };
    const Case cases[] = {
        {"another group", [](SyncSessionTest& t) { t.m_target.setTopologicalGroupId(5); }, "TARGET",
         "Group ID mismatch"},
        {"meant for another station", [](SyncSessionTest&) {}, "ELSEWHERE", "Target station mismatch"},
        {"target without key", [](SyncSessionTest& t) { t.setTargetKey(nullptr); }, "TARGET",
         "No authentication key configured"},
        {"target with another key", [](SyncSessionTest& t) { t.setTargetKey(kOtherSeed); }, "TARGET",
         "Authentication failed - signature verification failed"},
    };
    for (const Case& c : cases) {
        SetUp();
        m_logStart = m_bus.log().size();
        c.arrange(*this);
        const StationSyncResult result = sync({SyncDataTypeE::TIMERS}, false, 20000, c.target);
        EXPECT_FALSE(result.success) << c.what;
        EXPECT_EQ(result.error, s(c.error)) << c.what;
        EXPECT_EQ(countOf("SYNC_DATA_HEADER") + countOf("SYNC_COMPLETE"), 0U) << c.what;
    }
}

TEST_F(SyncSessionTest, FileBeyondTheFreeSpaceIsRefusedAtItsFirstChunk)
{
    std::filesystem::create_directories(m_dir.path() + "/init");
    writeFile(m_dir.path() + "/init/big.bin", pattern(1000, 3));
    m_free = SyncFileManager::kReserveBytes + 999;
    const StationSyncResult result = sync({}, true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, s("Insufficient space"));
    EXPECT_FALSE(test::fileExists(m_dir.path() + "/target/big.bin"));
    EXPECT_FALSE(test::fileExists(m_dir.path() + "/target/.tmp_big.bin"));
}

TEST_F(SyncSessionTest, ConfigurationItemBeyondItsBoundIsRefusedAtItsFirstChunk)
{
    const std::string big(SyncSessionManager::kMaxConfigItemBytes + 1, 'x');
    m_initiator.setConfigDataProvider([&big](SyncDataTypeE) { return s(big); });
    bool applied = false;
    m_target.setConfigDataApplier([&applied](SyncDataTypeE, const stl::String&, uint64_t) { return applied = true; });
    const StationSyncResult result = sync({SyncDataTypeE::RFID_CARDS}, false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, s("Size exceeded"));
    EXPECT_FALSE(applied);
    // The first chunk was refused: no second one followed.
    EXPECT_EQ(countOf("SYNC_DATA_CHUNK"), 1U);
}

TEST_F(SyncSessionTest, SpoiltSessionMessagesAreDroppedAndChangeNothing)
{
    std::filesystem::create_directories(m_dir.path() + "/init");
    const std::string content = pattern(131073, 6);
    writeFile(m_dir.path() + "/init/clip.mp4", content);
    // A whole session first, to have a chunk and an ack of another session at hand.
    ASSERT_TRUE(sync({}, true).success);
    ASSERT_TRUE(readFile(m_dir.path() + "/target/clip.mp4") == content);
    std::filesystem::remove(m_dir.path() + "/target/clip.mp4");
    nlohmann::json oldChunk;
    nlohmann::json oldAck;
    for (const nlohmann::json& message : m_bus.log()) {
        if (message["type"] == "SYNC_DATA_CHUNK" && oldChunk.is_null()) {
            oldChunk = message;
        }
        if (message["type"] == "SYNC_DATA_ACK" && oldAck.is_null()) {
            oldAck = message;
        }
    }
    using Json = nlohmann::json;
    using Messages = std::vector<Json>;
    using Spoil = std::function<Messages(Json&, const Messages&)>;
    auto flipMac = [](Json& m) {
        std::string mac = m["mac"];
        mac[0] = mac[0] == '0' ? '1' : '0';
        m["mac"] = mac;
    };
    struct Case {
        const char* what;
        const char* type;  // the kind of message spoilt
        size_t nth;        // its first (0) or second (1) one of the session
        Spoil spoil;       // what is delivered instead; the earlier ones of the kind are at hand
    };
    const Case cases[] = {
        {"chunk with a wrong MAC", "SYNC_DATA_CHUNK", 0,
         [&](Json& m, const Messages&) {
             flipMac(m);
             return Messages{m};
         }},
        {"chunk without MAC", "SYNC_DATA_CHUNK", 0,
         [](Json& m, const Messages&) {
             m.erase("mac");
             return Messages{m};
         }},
        {"chunk with altered data", "SYNC_DATA_CHUNK", 0,
         [](Json& m, const Messages&) {
             m["data"] = "AAAA";
             return Messages{m};
         }},
        {"chunk with another sequence number", "SYNC_DATA_CHUNK", 0,
         [](Json& m, const Messages&) {
             m["seq"] = m["seq"].get<uint64_t>() + 1;
             return Messages{m};
         }},
        {"chunk of an earlier session", "SYNC_DATA_CHUNK", 0,
         [&](Json&, const Messages&) { return Messages{oldChunk}; }},
        {"ack with a wrong MAC", "SYNC_DATA_ACK", 0,
         [&](Json& m, const Messages&) {
             flipMac(m);
             return Messages{m};
         }},
        {"ack of an earlier session", "SYNC_DATA_ACK", 0, [&](Json&, const Messages&) { return Messages{oldAck}; }},
        {"first ack again in place of the second", "SYNC_DATA_ACK", 1,
         [](Json&, const Messages& earlier) { return Messages{earlier[0]}; }},
    };
    for (const Case& c : cases) {
        m_logStart = m_bus.log().size();
        std::vector<nlohmann::json> earlier;
        std::mutex guard;
        m_bus.setRewrite([&](const nlohmann::json& wire) {
            std::lock_guard<std::mutex> lock(guard);
            if (wire["type"] != c.type) {
                return std::vector<nlohmann::json>{wire};
            }
            earlier.push_back(wire);
            if (earlier.size() != c.nth + 1) {
                return std::vector<nlohmann::json>{wire};
            }
            nlohmann::json spoilt = wire;
            return c.spoil(spoilt, earlier);
        });
        const StationSyncResult result = sync({}, true, 1500);
        m_bus.setRewrite(nullptr);
        EXPECT_EQ(result.error, s("Sync timed out")) << c.what;
        // Nothing moved on: no chunk beyond the spoilt exchange went out, none was written.
        EXPECT_EQ(countOf("SYNC_DATA_CHUNK"), c.nth + 1) << c.what;
        EXPECT_EQ(countOf("SYNC_DATA_ACK"), std::string(c.type) == "SYNC_DATA_ACK" ? c.nth + 1 : 0U) << c.what;
        const uint64_t written = std::string(c.type) == "SYNC_DATA_ACK" ? (c.nth + 1) * 87384 : 0;
        EXPECT_EQ(m_target.getStatus().bytes_transferred, written) << c.what;
        EXPECT_FALSE(test::fileExists(m_dir.path() + "/target/clip.mp4")) << c.what;
    }
}

TEST_F(SyncSessionTest, CutLinkTimesOutAndTheTargetEndsAfterItsIdleTime)
{
    std::filesystem::create_directories(m_dir.path() + "/init");
    writeFile(m_dir.path() + "/init/clip.mp4", pattern(200000, 4));
    // The link dies after the first chunk went out.
    std::atomic<int> chunks{0};
    m_bus.setFilter([&chunks](const nlohmann::json& m) { return m["type"] != "SYNC_DATA_CHUNK" || chunks++ == 0; });
    const StationSyncResult result = sync({}, true, 1500);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, s("Sync timed out"));
    EXPECT_FALSE(m_initiator.getStatus().active);

    ASSERT_TRUE(m_target.getStatus().active);
    EXPECT_TRUE(test::fileExists(m_dir.path() + "/target/.tmp_clip.mp4"));
    m_now += SyncSessionManager::kTargetIdleMs - 1;
    m_target.expireIdleSessions();
    EXPECT_TRUE(m_target.getStatus().active);
    m_now += 1;
    m_target.expireIdleSessions();
    EXPECT_FALSE(m_target.getStatus().active);
    EXPECT_FALSE(test::fileExists(m_dir.path() + "/target/.tmp_clip.mp4"));
    EXPECT_FALSE(test::fileExists(m_dir.path() + "/target/clip.mp4"));
}

TEST_F(SyncSessionTest, SecondSessionIsRefusedAndCancelEndsTheWaitingOne)
{
    m_bus.setFilter([](const nlohmann::json& m) { return m["type"] != "SYNC_INIT"; });
    StationSyncResult first;
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        first = sync({SyncDataTypeE::TIMERS}, false, 60000);
        done = true;
    });
    while (!m_initiator.getStatus().active) {
        std::this_thread::yield();
    }
    const StationSyncResult second = sync({SyncDataTypeE::TIMERS}, false);
    EXPECT_EQ(second.error, s("Another sync session is already active"));
    const SyncSessionStatus status = m_initiator.getStatus();
    EXPECT_TRUE(status.is_initiator);
    EXPECT_EQ(status.items_total, 1U);
    EXPECT_EQ(status.peer_ip, s("10.0.0.2:1"));

    const auto cancelled = std::chrono::steady_clock::now();
    m_initiator.cancelSession();
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
    EXPECT_TRUE(done);
    EXPECT_FALSE(first.success);
    EXPECT_FALSE(m_initiator.getStatus().active);
}

// Cancelled while the third chunk's ack is on its way (the fourth chunk already read and sealed
// ahead): the late ack sends nothing, and the next session numbers from 0 and lands the file.
TEST_F(SyncSessionTest, CancelDuringAPushSendsNoFurtherChunkAndTheNextSessionStartsClean)
{
    std::filesystem::create_directories(m_dir.path() + "/init");
    const std::string content = pattern(5 * 65536 + 17, 4);
    writeFile(m_dir.path() + "/init/clip.mp4", content);
    std::mutex heldLock;
    std::condition_variable heldSeen;
    nlohmann::json held;  // the ack of chunk 2, kept back
    m_bus.setFilter([&](const nlohmann::json& m) {
        if (m["type"] != "SYNC_DATA_ACK" || m["chunk_index"] != 2) {
            return true;
        }
        std::lock_guard<std::mutex> guard(heldLock);
        held = m;
        heldSeen.notify_all();
        return false;
    });
    // Returns once every message and task queued on the bus before it has been handled.
    const auto drain = [this] {
        std::promise<void> reached;
        m_bus.defer([&reached] { reached.set_value(); });
        reached.get_future().wait();
    };
    StationSyncResult first;
    std::thread pushing([&] { first = sync({}, true); });
    {
        std::unique_lock<std::mutex> lock(heldLock);
        ASSERT_TRUE(heldSeen.wait_for(lock, std::chrono::seconds(20), [&] { return !held.is_null(); }));
    }
    drain();
    m_initiator.cancelSession();
    pushing.join();
    EXPECT_FALSE(first.success);
    m_bus.setFilter(nullptr);
    m_bus.postWire("10.0.0.2:1", "10.0.0.1:1", held);
    drain();
    drain();
    const auto chunk = [](int index) { return [index](const nlohmann::json& m) { return m["chunk_index"] == index; }; };
    EXPECT_EQ(countOf("SYNC_DATA_CHUNK"), 3U);
    EXPECT_EQ(countOf("SYNC_DATA_CHUNK", chunk(3)), 0U) << "the chunk read ahead went out";

    m_logStart = m_bus.log().size();
    const StationSyncResult second = sync({}, true);
    EXPECT_TRUE(second.success) << second.error.c_str();
    const std::vector<nlohmann::json> log = m_bus.log();
    std::vector<std::pair<std::string, uint64_t>> sent;  // the initiator's sealed messages
    for (size_t i = m_logStart; i < log.size(); ++i) {
        const std::string type = log[i]["type"];
        if (type == "SYNC_DATA_HEADER" || type == "SYNC_DATA_CHUNK" || type == "SYNC_COMPLETE") {
            sent.emplace_back(type + " " + std::to_string(log[i].value("chunk_index", -1)), log[i]["seq"]);
        }
    }
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"SYNC_DATA_HEADER -1", 0}, {"SYNC_DATA_CHUNK 0", 1}, {"SYNC_DATA_CHUNK 1", 2}, {"SYNC_DATA_CHUNK 2", 3},
        {"SYNC_DATA_CHUNK 3", 4},   {"SYNC_DATA_CHUNK 4", 5}, {"SYNC_DATA_CHUNK 5", 6}, {"SYNC_COMPLETE -1", 7}};
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(readFile(m_dir.path() + "/target/clip.mp4") == content);
}

TEST_F(SyncSessionTest, RoundOverTheGroupTakesOnlyAuthenticatedStationsOfTheGroup)
{
    SyncBroadcastResult none = m_initiator.broadcastToGroup({SyncDataTypeE::TIMERS}, false, 5000);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.error, s("No stations found in topological group"));
    EXPECT_TRUE(none.station_results.empty());

    auto station = [](const char* id, const char* address, uint64_t group, bool authenticated) {
        ConnectedStation entry;
        entry.station_id = s(id);
        entry.ip_address = s(address);
        entry.topological_group_id = group;
        entry.authenticated = authenticated;
        return entry;
    };
    m_initiatorChannel->table = {station("OTHERGROUP", "10.0.0.2:1", 5, true),
                                 station("UNVERIFIED", "10.0.0.2:1", 4, false),
                                 station("TARGET", "10.0.0.2:1", 4, true)};
    const SyncBroadcastResult round = m_initiator.broadcastToGroup({}, false, 5000);
    EXPECT_TRUE(round.success) << round.error.c_str();
    EXPECT_EQ(round.stations_synced, 1U);
    EXPECT_EQ(round.stations_failed, 0U);
    ASSERT_EQ(round.station_results.size(), 1U);
    EXPECT_EQ(countOf("SYNC_INIT"), 1U);
    EXPECT_EQ(countOf("SYNC_INIT", [](const nlohmann::json& m) { return m["target_station_id"] == "TARGET"; }), 1U);
}

}  // namespace
}  // namespace zarn::coordination
