// The system endpoints at the wire: POST /system/exec hands its command text to the shell as one
// argument, bounds its time (SIGTERM, then SIGKILL) and its output, and answers bad limits before
// anything runs; POST /diagnostics/network runs exactly its fixed argument vectors (stand-in ping
// and traceroute first on PATH record them), checks its flags before anything runs and runs no
// maker check while no maker host is configured; the real tools pass in a network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/http_service_fixture.h"
#include "zarn/http/system_endpoints.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using http::builtDiagnosticsHosts;
using http::setDiagnosticsHosts;

constexpr const char* kEchoHost = "192.0.2.10";
constexpr const char* kMakerHost = "maker.zarn.test";

long msSinceStart(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class SystemEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        m_previousPath = path != nullptr ? path : "";
        // The stand-ins record their argument vectors, one call a line, and print canned output;
        // a host named "unreachable" fails as ping does.
        for (const char* tool : {"ping", "traceroute"}) {
            const std::string file = m_tools.file(tool);
            writeFile(file,
                      std::string("#!/bin/sh\n") + "printf '%s' \"$(basename \"$0\")\" >> '" + calls() +
                          "'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '" + calls() + "'; done\n" + "echo >> '" +
                          calls() + "'\n" +
                          "case \"$*\" in *unreachable*) echo \"no answer from $*\"; echo lost >&2; exit 1;; esac\n" +
                          "echo \"canned $(basename \"$0\") output\"\n");
            ::chmod(file.c_str(), 0755);
        }
        ::setenv("PATH", (m_tools.path() + ":" + m_previousPath).c_str(), 1);
        setDiagnosticsHosts({kEchoHost, kMakerHost});
    }

    void TearDown() override
    {
        ::setenv("PATH", m_previousPath.c_str(), 1);
        setDiagnosticsHosts(builtDiagnosticsHosts());
        HttpServiceTest::TearDown();
    }

    void start(const json& http = {{"port", 0}})
    {
        loadConfig(http);
        http::Router router;
        http::registerSystemRoutes(router);
        startService(std::move(router));
    }

    std::string calls() const { return m_tools.file("calls"); }
    std::string recorded() const { return readFile(calls()); }

    Reply exec(const json& body) const { return post("/system/exec", body); }

    TempDir m_tools;
    std::string m_previousPath;
};

TEST_F(SystemEndpointsTest, ExecReturnsTheShellsOutputsAndExitStatus)
{
    start();
    struct Row {
        const char* command;
        int exitCode;
        const char* out;
        const char* err;  // a part of stderr
    };
    const Row rows[] = {
        {"echo hello", 0, "hello\n", ""},
        // Single and double quotes reach the shell unchanged.
        {"printf '%s|' 'x y' \"it's\" '\"q\"'", 0, "x y|it's|\"q\"|", ""},
        {"echo oops >&2", 0, "", "oops\n"},
        {"echo part; exit 3", 3, "part\n", ""},
        {"no_such_command_zarn_exec", 127, "", "not found"},
        {"kill -TERM $$", -1, "", ""},
    };
    for (const Row& row : rows) {
        const Reply reply = exec({{"command", row.command}});
        ASSERT_EQ(reply.status, 200) << row.command << ": " << reply.body;
        EXPECT_EQ(reply.json.at("exit_code"), row.exitCode) << row.command;
        EXPECT_EQ(reply.json.at("stdout"), row.out) << row.command;
        const std::string err = reply.json.at("stderr");
        if (std::string(row.err).empty()) {
            EXPECT_EQ(err, "") << row.command;
        } else {
            EXPECT_NE(err.find(row.err), std::string::npos) << row.command << ": " << err;
        }
        EXPECT_EQ(reply.json.at("timed_out"), false) << row.command;
    }
}

TEST_F(SystemEndpointsTest, ExecRefusesBadRequestsBeforeAnythingRuns)
{
    start();
    const std::string marker = m_tools.file("ran");
    const std::string command = "touch '" + marker + "'";
    struct Row {
        std::string body;
        const char* status;
        const char* error;  // a part of "error"
    };
    const std::vector<Row> rows = {
        {json{{"command", command}, {"timeout_sec", 0}}.dump(), "invalid_arguments", "1 to 3600"},
        {json{{"command", command}, {"timeout_sec", 5000}}.dump(), "invalid_arguments", "1 to 3600"},
        {json{{"command", command}, {"timeout_sec", -1}}.dump(), "invalid_arguments", "1 to 3600"},
        {json{{"command", command}, {"timeout_sec", 1.5}}.dump(), "invalid_arguments", "1 to 3600"},
        {json{{"command", command}, {"timeout_sec", true}}.dump(), "invalid_arguments", "1 to 3600"},
        {json{{"command", command}, {"timeout_sec", "5"}}.dump(), "general_error", "type must be number"},
        {json{{"command", command}, {"timeout_sec", nullptr}}.dump(), "general_error", "type must be number"},
        {json{{"command", 5}}.dump(), "invalid_arguments", "Missing or non-string `command` field"},
        {json{{"timeout_sec", 5}}.dump(), "invalid_arguments", "Missing or non-string `command` field"},
        {json::array({command}).dump(), "invalid_arguments", "Missing or non-string `command` field"},
        {"{", "general_error", "parse error"},
    };
    for (const Row& row : rows) {
        const Reply reply = postRaw("/system/exec", row.body);
        EXPECT_EQ(reply.status, 400) << row.body;
        ASSERT_TRUE(reply.json.is_object()) << row.body << ": " << reply.body;
        EXPECT_EQ(reply.json.value("status", ""), row.status) << row.body;
        EXPECT_NE(reply.json.value("error", "").find(row.error), std::string::npos) << row.body << ": " << reply.body;
    }
    EXPECT_FALSE(fileExists(marker)) << "a refused request ran its command";
}

TEST_F(SystemEndpointsTest, ExecStopsACommandAtItsLimit)
{
    start();
    struct Row {
        const char* command;
        long minMs;
        long maxMs;
    };
    const Row rows[] = {
        {"sleep 30", 900, 2000},
        // Ignores SIGTERM: killed 5 s after the limit.
        {"trap '' TERM; while :; do sleep 0.1; done", 5900, 8000},
    };
    for (const Row& row : rows) {
        const auto begin = Clock::now();
        const Reply reply = exec({{"command", row.command}, {"timeout_sec", 1}});
        const long ms = msSinceStart(begin);
        ASSERT_EQ(reply.status, 200) << row.command << ": " << reply.body;
        EXPECT_EQ(reply.json.at("timed_out"), true) << row.command;
        EXPECT_EQ(reply.json.at("exit_code"), -1) << row.command;
        EXPECT_GE(ms, row.minMs) << row.command;
        EXPECT_LT(ms, row.maxMs) << row.command;
    }
}

TEST_F(SystemEndpointsTest, ExecKeepsOneMebibyteOfEachStreamAndReplacesInvalidBytes)
{
    start();
    const Reply big = exec({{"command", "head -c 3145728 /dev/zero | tr '\\0' a; echo done >&2"}, {"timeout_sec", 60}});
    ASSERT_EQ(big.status, 200);
    EXPECT_EQ(big.json.at("stdout").get<std::string>(), std::string(1024 * 1024, 'a'));
    EXPECT_EQ(big.json.at("stderr"), "done\n");
    EXPECT_EQ(big.json.at("exit_code"), 0);

    const Reply bytes = exec({{"command", "printf 'a\\377b\\303\\251'"}});
    ASSERT_EQ(bytes.status, 200) << bytes.body;
    EXPECT_EQ(bytes.json.at("stdout"),
              "a\xEF\xBF\xBD"
              "b\xC3\xA9");
}

TEST_F(SystemEndpointsTest, ExecStaysBehindTheAccessCheck)
{
    start({{"port", 0}, {"api_key", "k3y-for-exec"}});
    const std::string marker = m_tools.file("ran");
    WireRequest request;
    request.method = "POST";
    request.path = "/system/exec";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json{{"command", "touch '" + marker + "'"}}.dump();
    const WireResponse refused = from("127.0.0.2", request);
    ASSERT_TRUE(refused.complete);
    EXPECT_EQ(refused.status, 401);
    EXPECT_FALSE(fileExists(marker));

    request.headers.emplace_back("X-Key", "k3y-for-exec");
    const WireResponse admitted = from("127.0.0.3", request);
    EXPECT_EQ(admitted.status, 200) << admitted.body;
    EXPECT_TRUE(fileExists(marker));
}

TEST_F(SystemEndpointsTest, DiagnosticsRunTheFixedArgumentVectorsOfTheChosenChecks)
{
    start();
    const std::string internet = std::string("ping [-c] [3] [-W] [5] [") + kEchoHost + "]\n";
    const std::string maker = std::string("ping [-c] [3] [-W] [5] [") + kMakerHost + "]\n";
    const std::string trace = std::string("traceroute [-m] [20] [-w] [3] [") + kMakerHost + "]\n";
    struct Row {
        std::string body;
        std::vector<const char*> keys;
        std::string calls;
    };
    const std::vector<Row> rows = {
        {"", {"internet", "zarn"}, internet + maker},
        {"{}", {"internet", "zarn"}, internet + maker},
        {"[1,2]", {"internet", "zarn"}, internet + maker},
        {R"({"internet_check":false,"zarn_check":false})", {}, ""},
        {R"({"internet_check":false,"traceroute":true})", {"zarn", "traceroute"}, maker + trace},
        {R"({"zarn_check":false})", {"internet"}, internet},
        // Texts of the body reach no argument.
        {R"({"host":"; touch /tmp/x","internet_check":true,"zarn_check":false,"x":"$(id) `id` | &"})",
         {"internet"},
         internet},
    };
    for (const Row& row : rows) {
        writeFile(calls(), "");
        const Reply reply = postRaw("/diagnostics/network", row.body);
        ASSERT_EQ(reply.status, 200) << row.body << ": " << reply.body;
        EXPECT_EQ(reply.json.at("success"), true) << row.body;
        EXPECT_EQ(reply.json.size(), row.keys.size() + 1) << row.body << ": " << reply.body;
        for (const char* key : row.keys) {
            ASSERT_TRUE(reply.json.contains(key)) << row.body << " lacks " << key;
            const json& check = reply.json.at(key);
            EXPECT_EQ(check.at("exit_code"), 0) << row.body << " " << key;
            EXPECT_NE(check.at("output").get<std::string>().find("canned"), std::string::npos) << key;
            EXPECT_EQ(check.contains("success"), std::string(key) != "traceroute") << key;
            if (check.contains("success")) {
                EXPECT_EQ(check.at("success"), true) << key;
            }
        }
        EXPECT_EQ(recorded(), row.calls) << row.body;
    }
}

TEST_F(SystemEndpointsTest, DiagnosticsCheckEveryFlagBeforeAnythingRuns)
{
    start();
    const char* bodies[] = {
        R"({"internet_check":true,"traceroute":"true"})",
        R"({"internet_check":"false"})",
        R"({"zarn_check":1})",
        R"({"internet_check":true,"zarn_check":null})",
        "{",
    };
    for (const char* body : bodies) {
        writeFile(calls(), "");
        const Reply reply = postRaw("/diagnostics/network", body);
        EXPECT_EQ(reply.status, 500) << body;
        EXPECT_EQ(reply.json.value("success", true), false) << body;
        EXPECT_FALSE(reply.json.value("error", "").empty()) << body;
        EXPECT_EQ(recorded(), "") << body << " ran a check";
    }
}

TEST_F(SystemEndpointsTest, DiagnosticsReportAFailingCheckAndRunNoMakerCheckWithoutAHost)
{
    start();
    setDiagnosticsHosts({"unreachable.example", ""});
    writeFile(calls(), "");
    const Reply reply = postRaw("/diagnostics/network", R"({"traceroute":true})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json& internet = reply.json.at("internet");
    EXPECT_EQ(internet.at("success"), false);
    EXPECT_EQ(internet.at("exit_code"), 1);
    EXPECT_EQ(internet.at("output"), "no answer from -c 3 -W 5 unreachable.example\n\nlost\n");
    EXPECT_EQ(reply.json.at("zarn"),
              (json{{"success", false}, {"exit_code", -1}, {"output", "Maker host not configured"}}));
    EXPECT_EQ(reply.json.at("traceroute"), (json{{"exit_code", -1}, {"output", "Maker host not configured"}}));
    EXPECT_EQ(recorded(), "ping [-c] [3] [-W] [5] [unreachable.example]\n") << "a maker check ran";
}

TEST(NetworkDiagnosticsTools, RealToolsPassInANamespace)
{
    TempDir dir;
    const std::string hosts = dir.file("hosts");
    writeFile(hosts, std::string("127.0.0.1 localhost\n127.0.0.1 ") + kMakerHost + "\n");
    const auto result = runInNetworkNamespace(
        {"ip link set lo up", "command -v ping", "command -v traceroute"},
        [] {
            http::setDiagnosticsHosts({"127.0.0.1", kMakerHost});
            httplib::Request request;
            request.method = "POST";
            request.path = "/diagnostics/network";
            request.body = R"({"traceroute":true})";
            httplib::Response response;
            http::handleNetworkDiagnostics(request, response);
            EXPECT_EQ(response.status, -1) << response.body;  // left as the server's default 200
            const json reply = json::parse(response.body);
            EXPECT_EQ(reply.at("internet").at("exit_code"), 0) << reply.dump();
            EXPECT_EQ(reply.at("zarn").at("success"), true) << reply.dump();
            EXPECT_NE(reply.at("zarn").at("output").get<std::string>().find("3 received"), std::string::npos);
            EXPECT_EQ(reply.at("traceroute").at("exit_code"), 0) << reply.dump();
            EXPECT_NE(reply.at("traceroute").at("output").get<std::string>().find("127.0.0.1"), std::string::npos);
        },
        hosts);
    if (result.unavailable) {
        GTEST_SKIP() << result.reason;
    }
    EXPECT_TRUE(result.passed) << result.reason;
}

}  // namespace
}  // namespace zarn::test
