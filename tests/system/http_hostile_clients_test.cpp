// ctest-timeout: 300
// The REST API of the running firmware against hostile and clumsy clients, at the wire: a table
// of bad bodies over every POST route the station serves (nesting 1,000 and 60,000 levels deep,
// bodies that are not one object, bytes after the document, stored texts of the wrong type or
// too long) that leaves the process running and config.json and the database byte for byte as
// they were; idle and one-byte-a-second clients from other addresses (a network namespace of
// the test with addresses of its own) that never keep GET /ping from being answered within
// 100 ms, and that are cut at their deadlines; the connection limit of one address; and a
// thousand refused requests that write only a few log lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../base/stl/network/netns.h"
#include "support/firmware_process.h"
#include "support/http_wire_client.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using zarn::test::FirmwareProcess;
using zarn::test::WireConnection;
using zarn::test::WireRequest;
using zarn::test::WireResponse;

constexpr long kStartMs = 30000;
constexpr uint16_t kPort = 25430;  // inside the test's own network namespace

long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string nested(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// The POST routes the station serves.
const char* const kPostRoutes[] = {
    "/cp/add",
    "/cp/authorize",
    "/cp/deauthorize",
    "/cp/remove",
    "/cp/update",
    "/general/cp/info",
    "/general/cp/status",
    "/general/developer/cp/config",
    "/general/developer/cp/config/set",
    "/general/service/cp/config",
    "/general/service/cp/config/set",
    "/general/user/cp/config",
    "/general/user/cp/config/set",
    "/history/month",
    "/history/page",
    "/rfid/card/add",
    "/rfid/card/delete",
    "/rfid/card/edit",
    "/rfid/card/get-by-name",
    "/rfid/card/get-by-uid",
    "/rfid/card/list",
    "/rfid/card/search-by-name",
    "/rfid/config",
    "/rfid/reader/add",
    "/rfid/reader/edit",
    "/rfid/reader/flash-firmware",
    "/rfid/reader/remove",
    "/rfid/simulator/scan",
    "/rfid/simulator/state",
    "/simulator/action",
    "/simulator/add",
    "/simulator/remove",
    "/timer/add",
    "/timer/edit",
    "/timer/page",
    "/user/cp/config",
    "/user/cp/config/set",
    "/user/cp/info",
    "/user/cp/status",
};

// Bodies that no route takes: too deep, not an object, or more than one document.
struct BadBody {
    const char* name;
    std::string body;
};

std::vector<BadBody> badBodies()
{
    return {
        {"nested 1,000 levels", nested(1000)},
        {"nested 60,000 levels", nested(60000)},
        {"object nested 60,000 levels", "{\"name\":" + nested(60000) + "}"},
        {"array", "[]"},
        {"null", "null"},
        {"number", "42"},
        {"text", "\"x\""},
        {"bytes after the object", "{} x"},
        {"second object", "{}{}"},
        {"NUL byte after the object", std::string("{}\0", 3)},
        {"NUL bytes and text after the object", std::string("{\"a\":1}\0\0junk", 13)},
    };
}

// What a stored field may hold besides a text of bounded length.
enum class FieldE {
    Text,          // only a text: any other JSON type is refused
    TextOrNumber,  // a text, or a number the route maps
    AnyButLong,    // the route ignores other types; only a text too long is refused
};

// Stored texts of the wrong JSON type, or too long, on the routes that store them. `base` makes
// the body acceptable otherwise.
struct TextField {
    const char* route;
    json base;
    std::vector<const char*> keys;
    FieldE kind;
};

std::vector<TextField> textFields()
{
    const json board = {{"manufacturer", "dorvane"}};
    return {
        {"/cp/add",
         board,
         {"manufacturer", "current_flow", "connection_type", "model", "name", "outlet_standard", "indicator_badge",
          "ip_address", "username", "password", "connector_type"},
         FieldE::Text},
        {"/cp/add", board, {"charging_mode", "charging_mode_default", "outlet_type"}, FieldE::TextOrNumber},
        {"/cp/add", board, {"fee_currency", "link", "serial_number", "firmware_version"}, FieldE::AnyButLong},
        {"/cp/update", {{"internal_id", 7}}, {"name", "link"}, FieldE::AnyButLong},
        {"/general/user/cp/config/set", {{"internal_id", 7}}, {"name"}, FieldE::AnyButLong},
        {"/general/developer/cp/config/set", {{"internal_id", 7}}, {"name", "model"}, FieldE::AnyButLong},
        {"/simulator/add",
         json::object(),
         {"name", "outlet_standard", "indicator_badge", "link", "current_flow"},
         FieldE::Text},
        {"/simulator/add", json::object(), {"charging_mode", "outlet_type"}, FieldE::TextOrNumber},
        {"/rfid/card/add", {{"uid", "04A1B2C3"}}, {"uid", "name"}, FieldE::Text},
        {"/rfid/card/edit", {{"uid", "04A1B2C3"}}, {"name"}, FieldE::Text},
        {"/rfid/reader/add",
         json::object(),
         {"manufacturer", "model", "connection_type", "communication", "serial_port"},
         FieldE::Text},
        {"/rfid/reader/edit", {{"internal_id", 7}}, {"serial_port"}, FieldE::AnyButLong},
        {"/timer/add", json::object(), {"name"}, FieldE::AnyButLong},
        {"/timer/edit", json::object(), {"name"}, FieldE::AnyButLong},
    };
}

class FirmwareHostileClients : public ::testing::Test {
protected:
    void startFirmware(uint16_t port)
    {
        m_port = port;
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", m_port}}}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    WireResponse post(const std::string& path, const std::string& body) const
    {
        WireRequest request;
        request.method = "POST";
        request.path = path;
        request.body = body;
        request.headers = {{"Content-Type", "application/json"}};
        return zarn::test::wireRequest("127.0.0.1", m_port, request);
    }

    bool running() const
    {
        int status = 0;
        return !m_firmware->waitExit(0, status) &&
               zarn::test::wireRequest("127.0.0.1", m_port, WireRequest{}).status == 200;
    }

    // config.json and the database (with its write-ahead log), byte for byte.
    std::string storedState() const
    {
        return zarn::test::readFile(m_dir.file("config.json")) + "\n--\n" +
               zarn::test::readFile(m_dir.file("database")) + "\n--\n" +
               zarn::test::readFile(m_dir.file("database-wal"));
    }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
};

TEST_F(FirmwareHostileClients, BadBodiesOnEveryPostRouteAreRefusedAndChangeNothing)
{
    startFirmware(zarn::test::freeTcpPort());
    // A charge point and a card exist, so that the table also meets routes with something to change.
    ASSERT_EQ(post("/simulator/add", "{}").status, 200) << m_firmware->output();
    ASSERT_EQ(post("/rfid/card/add", R"({"uid":"04A1B2C3","name":"Card"})").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // saves settle
    const std::string before = storedState();

    for (const char* route : kPostRoutes) {
        for (const BadBody& row : badBodies()) {
            SCOPED_TRACE(std::string(route) + " with " + row.name);
            const WireResponse reply = post(route, row.body);
            ASSERT_TRUE(reply.complete) << m_firmware->output().substr(0, 4000);
            EXPECT_EQ(reply.status, 400) << reply.body;
            const json parsed = json::parse(reply.body, nullptr, false);
            ASSERT_TRUE(parsed.is_object()) << reply.body;
            EXPECT_EQ(parsed.value("status", ""), "invalid_arguments") << reply.body;
        }
    }

    const std::string longText(300, 'n');
    for (const TextField& field : textFields()) {
        for (const char* key : field.keys) {
            std::vector<json> values = {longText};
            if (field.kind != FieldE::AnyButLong) {
                values.insert(values.end(), {json::array({1, 2}), json{{"a", {{"b", "c"}}}}, json(nullptr)});
            }
            if (field.kind == FieldE::Text) {
                values.insert(values.end(), {json(42), json(true)});
            }
            for (const json& value : values) {
                json body = field.base;
                body[key] = value;
                SCOPED_TRACE(std::string(field.route) + " " + key + "=" + value.dump().substr(0, 40));
                const WireResponse reply = post(field.route, body.dump());
                ASSERT_TRUE(reply.complete);
                EXPECT_GE(reply.status, 400) << reply.body;
                EXPECT_LT(reply.status, 500) << reply.body;
                EXPECT_TRUE(json::parse(reply.body, nullptr, false).is_object()) << reply.body;
            }
        }
    }

    EXPECT_TRUE(running()) << m_firmware->output().substr(0, 4000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(before == storedState()) << "config.json or the database changed";
}

TEST_F(FirmwareHostileClients, ThousandRefusedRequestsOfOneAddressWriteAFewLines)
{
    startFirmware(zarn::test::freeTcpPort());
    int refused = 0;
    // 127.0.0.2 is another host for the station: without the key every route but /ping is
    // refused, and beyond its burst every request is over the admission limit.
    for (int connection = 0; connection < 50; ++connection) {
        WireConnection client("127.0.0.2", m_port);
        ASSERT_TRUE(client.connected());
        for (int i = 0; i < 20; ++i) {
            WireRequest request;
            request.path = "/history/count";
            request.keepAlive = i + 1 < 20;
            const WireResponse reply = client.roundTrip(request);
            if (!reply.complete) {
                break;
            }
            if (reply.status == 401 || reply.status == 429) {
                ++refused;
            }
        }
    }
    EXPECT_GE(refused, 990);
    const std::string output = m_firmware->output();
    size_t lines = 0;
    for (size_t at = output.find("127.0.0.2"); at != std::string::npos; at = output.find("127.0.0.2", at + 1)) {
        ++lines;
    }
    EXPECT_LE(lines, 3U) << output.substr(0, 4000);
    EXPECT_TRUE(running());
}

// ----- slow and idle clients from other addresses ---------------------------------------------

// A raw client socket bound to a source address, with the time the server closed it.
struct RawClient {
    int fd = -1;
    long openedMs = 0;
    long closedMs = -1;
};

RawClient connectFrom(const std::string& source, uint16_t port)
{
    RawClient client;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client.fd >= 0 && (::bind(client.fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
                           ::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)) {
        ::close(client.fd);
        client.fd = -1;
    }
    client.openedMs = nowMs();
    return client;
}

// Records when the server closed each client; returns once all are closed or at the deadline.
void watchClosing(std::vector<RawClient>& clients, long untilMs)
{
    while (nowMs() < untilMs) {
        std::vector<pollfd> fds;
        std::vector<size_t> index;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (clients[i].fd >= 0 && clients[i].closedMs < 0) {
                fds.push_back({clients[i].fd, POLLIN, 0});
                index.push_back(i);
            }
        }
        if (fds.empty()) {
            return;
        }
        if (::poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            char buffer[512];
            const ssize_t n = ::recv(fds[k].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0) {
                clients[index[k]].closedMs = nowMs();
            }
        }
    }
}

TEST(FirmwareSlowClients, IdleAndSlowClientsNeverDelayPingAndAreCutAtTheirDeadlines)
{
    std::vector<std::string> setup = {"ip link set lo up"};
    for (int host = 2; host <= 30; ++host) {
        setup.push_back("ip addr add 10.77.0." + std::to_string(host) + "/32 dev lo");
    }
    const auto result = zarn::test::runInNetworkNamespace(setup, [] {
        zarn::test::TempDir dir;
        const json config = {
            {"version", "1.0"},
            {"services", {{"http", {{"port", kPort}}}, {"websocket", {{"port", 25433}}}}},
        };
        zarn::test::writeFile(dir.file("config.json"), config.dump());
        FirmwareProcess firmware(dir.path());
        ASSERT_TRUE(firmware.started());
        ASSERT_TRUE(zarn::test::waitForListener(kPort, kStartMs)) << firmware.output();

        // One address holds at most its share of connections; loopback is not limited.
        {
            std::vector<RawClient> share;
            for (int i = 0; i < 8; ++i) {
                share.push_back(connectFrom("10.77.0.30", kPort));
            }
            RawClient extra = connectFrom("10.77.0.30", kPort);
            std::vector<RawClient> probe = {extra};
            watchClosing(probe, nowMs() + 1000);
            EXPECT_GE(probe[0].closedMs, 0) << "a ninth connection of one address stays open";
            watchClosing(share, nowMs() + 300);
            for (const RawClient& client : share) {
                EXPECT_LT(client.closedMs, 0) << "one of the eight allowed connections was closed at once";
            }
            std::vector<RawClient> local;
            for (int i = 0; i < 24; ++i) {
                local.push_back(connectFrom("127.0.0.1", kPort));
            }
            watchClosing(local, nowMs() + 300);
            for (const RawClient& client : local) {
                EXPECT_LT(client.closedMs, 0) << "a loopback connection was refused";
            }
            for (std::vector<RawClient>* group : {&share, &probe, &local}) {
                for (RawClient& client : *group) {
                    ::close(client.fd);
                }
            }
        }

        // 64 idle connections from eight addresses and 40 clients sending one byte a second from
        // five more.
        std::vector<RawClient> idle;
        std::vector<RawClient> slow;
        for (int host = 11; host <= 18; ++host) {
            for (int i = 0; i < 8; ++i) {
                idle.push_back(connectFrom("10.77.0." + std::to_string(host), kPort));
            }
        }
        for (int host = 21; host <= 25; ++host) {
            for (int i = 0; i < 8; ++i) {
                slow.push_back(connectFrom("10.77.0." + std::to_string(host), kPort));
            }
        }
        for (const std::vector<RawClient>* group : {&idle, &slow}) {
            for (const RawClient& client : *group) {
                ASSERT_GE(client.fd, 0);
            }
        }

        std::atomic<bool> done{false};
        std::thread trickle([&] {
            const std::string head = "GET /ping HTTP/1.1\r\nHost: station\r\nX-Padding: aaaaaaaaaaaa\r\n\r\n";
            for (size_t at = 0; at < head.size() && !done.load(); ++at) {
                for (const RawClient& client : slow) {
                    ::send(client.fd, head.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        std::thread watcher([&] { watchClosing(idle, nowMs() + 8000); });
        std::vector<RawClient> slowWatched = slow;
        std::thread slowWatcher([&] { watchClosing(slowWatched, nowMs() + 9000); });

        // Pings from loopback and from another address all through the trouble.
        long worstMs = 0;
        int answered = 0;
        int asked = 0;
        const long until = nowMs() + 8000;
        while (nowMs() < until) {
            for (const char* source : {"127.0.0.1", "10.77.0.2"}) {
                const long start = nowMs();
                const WireResponse reply = zarn::test::wireRequest(source, kPort, WireRequest{});
                const long took = nowMs() - start;
                ++asked;
                if (reply.complete && reply.status == 200) {
                    ++answered;
                }
                worstMs = std::max(worstMs, took);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
        done.store(true);
        trickle.join();
        watcher.join();
        slowWatcher.join();

        EXPECT_EQ(answered, asked);
        EXPECT_LT(worstMs, 100) << "slowest ping of " << asked;
        for (const RawClient& client : idle) {
            ASSERT_GE(client.closedMs, 0) << "an idle connection was never closed";
            const long after = client.closedMs - client.openedMs;
            EXPECT_GE(after, 1800);
            EXPECT_LE(after, 3500);
        }
        for (const RawClient& client : slowWatched) {
            ASSERT_GE(client.closedMs, 0) << "a slow client was never cut";
            const long after = client.closedMs - client.openedMs;
            EXPECT_GE(after, 4800);
            EXPECT_LE(after, 6500);
        }
        for (std::vector<RawClient>* group : {&idle, &slow}) {
            for (RawClient& client : *group) {
                ::close(client.fd);
            }
        }
        EXPECT_EQ(firmware.stop(), 0) << firmware.output().substr(0, 4000);
    });
    if (result.unavailable) {
        GTEST_SKIP() << result.reason;
    }
    EXPECT_TRUE(result.passed) << result.reason;
}

}  // namespace
