// The HTTP service at the wire: the fixed CORS headers, replies of requests without a route,
// preflight, HEAD, the API key check for other hosts, the admission limit, the listen settings,
// a port already in use, handler failures, the request and response logs, the body limit,
// keep-alive limits, stop, and every route of the table reaching its handler.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_clock.h"
#include "support/child_run.h"
#include "support/http_service_fixture.h"
#include "support/log_capture.h"
#include "zarn/http/http_utils.h"
#include "zarn/http/ping_endpoint.h"
#include "zarn/http/route_providers.h"
#include "zarn/http/route_table.h"
#include "zarn/zarn_database.h"

namespace {

using zarn::http::MethodE;
using zarn::http::Router;
using zarn::test::WireRequest;
using zarn::test::WireResponse;

constexpr const char* kGeneralError = "{\"status\":\"general_error\"}";
constexpr const char* kUnauthorized = "{\"status\":\"unauthorized\"}";
constexpr const char* kPong = "{\"message\":\"pong\",\"status\":\"ok\"}";
constexpr const char* kKey = "s3cret-Key_42";

// A router with GET /ping only.
Router pingRouter()
{
    Router router;
    router.add(MethodE::Get, "/ping", zarn::http::handlePing);
    return router;
}

// The CORS headers of a reply; `allowedOrigin` empty: no "Access-Control-Allow-Origin" at all.
void expectCorsHeaders(const WireResponse& response, const std::string& allowedOrigin = "*")
{
    if (allowedOrigin.empty()) {
        EXPECT_FALSE(response.hasHeader("Access-Control-Allow-Origin"));
    } else {
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), allowedOrigin);
    }
    EXPECT_EQ(response.header("Access-Control-Allow-Headers"),
              "Content-Type, X-Key, Authorization, Access-Control-Allow-Origin, Origin, X-Requested-With, "
              "Access-Control-Allow-Credentials");
    EXPECT_EQ(response.header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
}

WireRequest request(const std::string& method, const std::string& path, const std::string& body = "")
{
    WireRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    return r;
}

WireRequest withKey(WireRequest r, const std::string& key)
{
    r.headers.emplace_back("X-Key", key);
    return r;
}

// A listening TCP socket on 0.0.0.0:port (0: any free port), closed with the object.
class PortHolder {
public:
    explicit PortHolder(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 4) == 0) {
            socklen_t length = sizeof(address);
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
            m_port = ntohs(address.sin_port);
        }
    }
    ~PortHolder() { ::close(m_fd); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class HttpService : public zarn::test::HttpServiceTest {};

TEST_F(HttpService, PingAnswersPongWithTheCorsHeaders)
{
    loadConfig();
    startService(pingRouter());
    const WireResponse response = from("127.0.0.1", request("GET", "/ping"));
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kPong);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    expectCorsHeaders(response);
    EXPECT_TRUE(m_service->running());
}

TEST_F(HttpService, RequestsThatNoHandlerAnswersEndAsGeneralErrorWithCorsHeaders)
{
    loadConfig();
    startService(pingRouter());
    const struct {
        const char* method;
        const char* path;
    } cases[] = {
        {"GET", "/nonexistent"},                       // unknown path
        {"GET", "/ping/"},                             // no trailing-slash folding
        {"GET", "/PING"},                              // paths are case-sensitive
        {"GET", "/pin"},                               // no prefix matching
        {"POST", "/ping"},                             // wrong method
        {"DELETE", "/ping"},     {"PUT", "/ping"},     // a method that no route uses
        {"PATCH", "/ping"},      {"GET", "/cp/list"},  // a route of the table that no module provides
    };
    for (const auto& c : cases) {
        const WireResponse response = from("127.0.0.1", request(c.method, c.path));
        ASSERT_TRUE(response.complete) << c.method << " " << c.path;
        EXPECT_EQ(response.status, 500) << c.method << " " << c.path;
        EXPECT_EQ(response.body, kGeneralError) << c.method << " " << c.path;
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        expectCorsHeaders(response);
    }
}

TEST_F(HttpService, UnknownPathLogsTheUnknownErrorAndThePath)
{
    loadConfig();
    startService(pingRouter());
    zarn::test::LogCapture log;
    ASSERT_EQ(from("127.0.0.1", request("GET", "/nonexistent")).status, 500);
    m_service->stop();  // the worker has logged everything once the server stopped
    EXPECT_TRUE(log.contains("warning", "UnknownError"));
    EXPECT_TRUE(log.contains("error", "Request: /nonexistent NOT processed"));
}

TEST_F(HttpService, QueryStringIsNotPartOfThePath)
{
    loadConfig();
    startService(pingRouter());
    const WireResponse response = from("127.0.0.1", request("GET", "/ping?x=1"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kPong);
}

TEST_F(HttpService, HeadIsServedByTheGetRoute)
{
    loadConfig();
    startService(pingRouter());
    const WireResponse response = from("127.0.0.1", request("HEAD", "/ping"));
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpService, PreflightGets204WithTheCorsHeadersFromEveryHost)
{
    loadConfig({{"port", 0}, {"api_key", kKey}, {"allowed_origins", {"http://ui.example"}}});
    startService(pingRouter());
    // A browser asks before each method the API serves; the answer names all of them.
    const std::pair<const char*, const char*> asked[] = {
        {"POST", "/history/count"}, {"DELETE", "/history"}, {"GET", "/ping"}};
    for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
        for (const auto& [method, path] : asked) {
            WireRequest preflight = request("OPTIONS", path);
            preflight.headers.emplace_back("Origin", "http://ui.example");
            preflight.headers.emplace_back("Access-Control-Request-Method", method);
            preflight.headers.emplace_back("Access-Control-Request-Headers", "x-key");
            const WireResponse response = from(source, preflight);
            ASSERT_TRUE(response.complete) << source << " " << method;
            EXPECT_EQ(response.status, 204) << source << " " << method;
            EXPECT_TRUE(response.body.empty()) << source << " " << method;
            expectCorsHeaders(response, "http://ui.example");
            EXPECT_EQ(response.header("Vary"), "Origin");
            // A page of a site the installer did not list may not go on.
            preflight.headers[0].second = "http://attacker.example";
            expectCorsHeaders(from(source, preflight), "");
        }
    }
}

// Each row comes from an address of its own, so that no row meets the admission limit.
TEST_F(HttpService, OtherHostsNeedTheApiKeyForEveryRouteButPing)
{
    loadConfig({{"port", 0}, {"api_key", kKey}});
    Router router = pingRouter();
    router.add(MethodE::Get, "/history/count",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("7", "application/json"); });
    std::atomic<int> pageCalls{0};
    router.add(MethodE::Post, "/history/page", [&](const httplib::Request&, httplib::Response& res) {
        ++pageCalls;
        res.set_content("{}", "application/json");
    });
    startService(std::move(router));

    const struct {
        const char* source;
        WireRequest request;
        int status;
        const char* body;
    } cases[] = {
        {"127.0.0.2", request("GET", "/history/count"), 401, kUnauthorized},
        {"127.0.0.3", withKey(request("GET", "/history/count"), kKey), 200, "7"},
        {"127.0.0.4", withKey(request("GET", "/history/count"), "s3cret-key_42"), 401, kUnauthorized},  // case
        {"127.0.0.5", withKey(request("GET", "/history/count"), "s3cret-Key_4"), 401, kUnauthorized},   // prefix
        {"127.0.0.6", withKey(request("GET", "/history/count"), std::string(kKey) + "2"), 401, kUnauthorized},
        {"127.0.0.7", withKey(request("GET", "/history/count"), ""), 401, kUnauthorized},
        {"127.0.0.8", request("POST", "/history/page", "{\"offset\":0,\"limit\":1}"), 401, kUnauthorized},
        {"127.0.0.9", request("GET", "/ping"), 200, kPong},
        {"127.0.0.10", request("HEAD", "/ping"), 200, ""},
        {"127.0.0.11", request("POST", "/ping"), 401, kUnauthorized},  // only GET /ping is open
        {"127.0.0.12", request("GET", "/nonexistent"), 401, kUnauthorized},
        {"127.0.0.13", withKey(request("GET", "/nonexistent"), kKey), 500, kGeneralError},
        {"127.0.0.1", request("GET", "/history/count"), 200, "7"},  // the station itself
    };
    for (const auto& c : cases) {
        const WireResponse response = from(c.source, c.request);
        ASSERT_TRUE(response.complete) << c.source;
        EXPECT_EQ(response.status, c.status) << c.source << " " << c.request.method << " " << c.request.path;
        EXPECT_EQ(response.body, c.body) << c.source;
        expectCorsHeaders(response);
    }
    EXPECT_EQ(pageCalls.load(), 0) << "a refused request must not reach its handler";
}

TEST_F(HttpService, WithoutAConfiguredKeyOtherHostsAreRefusedAndAWarningSaysSoOnce)
{
    loadConfig();
    int round = 0;
    for (const nlohmann::json& http : {nlohmann::json{{"port", 0}}, nlohmann::json{{"port", 0}, {"api_key", ""}},
                                       nlohmann::json{{"port", 0}, {"api_key", 42}}}) {
        SCOPED_TRACE(http.dump());
        zarn::ConfigManager::instance().setSection("services", {{"http", http}});
        zarn::test::LogCapture log;
        startService(pingRouter());
        const std::string host = "127.0.1." + std::to_string(++round);  // a bucket of its own
        for (const char* key : {"", "", "anything"}) {
            const WireResponse response = from(host, withKey(request("GET", "/history/count"), key));
            EXPECT_EQ(response.status, 401);
            EXPECT_EQ(response.body, kUnauthorized);
        }
        EXPECT_EQ(from(host, request("GET", "/ping")).status, 200);
        m_service->stop();
        EXPECT_EQ(log.count("warning", "HTTP API key is not configured"), 1U);
        m_service = nullptr;
        m_own.reset();
    }
}

TEST_F(HttpService, ApiKeyNeverReachesTheLog)
{
    loadConfig({{"port", 0}, {"api_key", kKey}});
    zarn::test::LogCapture log;
    Router router = pingRouter();
    router.add(MethodE::Post, "/protocols/config", [](const httplib::Request& req, httplib::Response& res) {
        zarn::http::serveJson(req, res, __LINE__, [](nlohmann::json& reply) { reply = zarn::http::statusReply("ok"); });
    });
    startService(std::move(router));
    WireRequest post = withKey(request("POST", "/protocols/config", "{\"api_key\":\"s3cret-Key_42\"}"), kKey);
    EXPECT_EQ(from("127.0.0.2", post).status, 200);
    EXPECT_EQ(from("127.0.0.3", withKey(request("GET", "/nonexistent"), kKey)).status, 500);
    m_service->stop();
    EXPECT_EQ(log.text().find(kKey), std::string::npos) << log.text();
}

TEST_F(HttpService, EleventhQuickRequestOfAnotherHostIsRefusedWithTheRetryTime)
{
    zarn::test::FakeClock clock;  // "quick": no token is earned while the test runs
    loadConfig();
    startService(pingRouter());
    zarn::test::LogCapture log;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(from("127.0.0.2", request("GET", "/ping")).status, 200) << "request " << i + 1;
    }
    const WireResponse refused = from("127.0.0.2", request("GET", "/ping"));
    ASSERT_TRUE(refused.complete);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    EXPECT_FALSE(refused.hasHeader("Retry-After"));
    expectCorsHeaders(refused);
    const nlohmann::json body = nlohmann::json::parse(refused.body);
    ASSERT_EQ(body.size(), 2U) << refused.body;
    EXPECT_EQ(body.at("error"), "rate_limit_exceeded");
    const unsigned retry = body.at("retry_after_ms").get<unsigned>();
    EXPECT_EQ(retry, 1000U) << "one token a second, none left";
    EXPECT_EQ(refused.body, "{\"error\":\"rate_limit_exceeded\",\"retry_after_ms\":" + std::to_string(retry) + "}");

    // Another host has a bucket of its own; the station itself is never limited.
    EXPECT_EQ(from("127.0.0.3", request("GET", "/ping")).status, 200);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(from("127.0.0.1", request("GET", "/ping")).status, 200) << "local request " << i + 1;
    }
    m_service->stop();
    // The first refusal of the address is logged; the rest are counted for the summary.
    EXPECT_EQ(log.count("warning", "Rate limit exceeded for IP 127.0.0.2, retry after 1000 ms"), 1U);
    EXPECT_EQ(log.count("warning", "127.0.0.2"), 1U) << log.text();
    EXPECT_FALSE(log.contains("warning", "handler-set status=429"));
}

TEST_F(HttpService, RequestsRefusedForTheMissingKeyStillCountAgainstTheLimit)
{
    zarn::test::FakeClock clock;
    loadConfig({{"port", 0}, {"api_key", kKey}});
    startService(pingRouter());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(from("127.0.0.2", request("GET", "/history/count")).status, 401);
    }
    EXPECT_EQ(from("127.0.0.2", withKey(request("GET", "/history/count"), kKey)).status, 429);
}

TEST_F(HttpService, ListenSettingsOfTheWrongTypeKeepTheDefaults)
{
    const struct {
        nlohmann::json http;
        uint16_t port;
        const char* address;
    } cases[] = {
        {nlohmann::json::object(), 25430, "0.0.0.0"},
        {{{"port", "8080"}}, 25430, "0.0.0.0"},
        {{{"port", -1}}, 25430, "0.0.0.0"},
        {{{"port", 8080.5}}, 25430, "0.0.0.0"},
        {{{"port", 70000}}, 25430, "0.0.0.0"},  // not a TCP port: never truncated to 16 bits
        {{{"port", nullptr}}, 25430, "0.0.0.0"},
        {{{"ip", 5}}, 25430, "0.0.0.0"},
        {{{"port", 8080}, {"ip", "127.0.0.1"}}, 8080, "127.0.0.1"},
        {{{"port", 65535}, {"ip", "::1"}}, 65535, "::1"},
    };
    loadConfig();
    for (const auto& c : cases) {
        zarn::ConfigManager::instance().setSection("services", {{"http", c.http}});
        zarn::test::LogCapture log;
        const zarn::http::ZARNHTTPService service(pingRouter());
        EXPECT_EQ(service.port(), c.port) << c.http.dump();
        EXPECT_STREQ(service.address().c_str(), c.address) << c.http.dump();
        EXPECT_TRUE(log.contains(
            "debug", std::string("HTTP service will listen on ") + c.address + ":" + std::to_string(c.port)))
            << c.http.dump();
    }
    for (const nlohmann::json& services : {nlohmann::json::array(), nlohmann::json{{"http", "x"}}}) {
        zarn::ConfigManager::instance().setSection("services", services);
        const zarn::http::ZARNHTTPService service(pingRouter());
        EXPECT_EQ(service.port(), 25430) << services.dump();
    }
}

TEST_F(HttpService, StartFailsWhenThePortIsInUse)
{
    PortHolder holder(0);
    ASSERT_NE(holder.port(), 0);
    loadConfig({{"port", holder.port()}});
    zarn::test::LogCapture log;
    zarn::http::ZARNHTTPService service(pingRouter());
    EXPECT_FALSE(service.start(zarn::DeviceManager::instance()));
    EXPECT_FALSE(service.running());
    EXPECT_TRUE(log.contains("error", "HTTP server could not be started on 0.0.0.0:" + std::to_string(holder.port())));
    const auto before = std::chrono::steady_clock::now();
    service.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST_F(HttpService, SecondServiceCannotTakeThePortOfARunningOne)
{
    loadConfig();
    startService(pingRouter());
    zarn::ConfigManager::instance().setSection("services", {{"http", {{"port", port()}}}});
    zarn::http::ZARNHTTPService second(pingRouter());
    EXPECT_FALSE(second.start(zarn::DeviceManager::instance()));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(from("127.0.0.1", request("GET", "/ping")).status, 200);
    }
}

TEST_F(HttpService, HandlerFailuresGetTheirFixedReplies)
{
    loadConfig();
    Router router;
    router.add(MethodE::Post, "/cp/add",
               [](const httplib::Request&, httplib::Response&) { throw std::runtime_error("boom"); });
    router.add(MethodE::Post, "/cp/remove", [](const httplib::Request&, httplib::Response&) { throw 42; });
    router.add(MethodE::Post, "/cp/update", [](const httplib::Request&, httplib::Response& res) { res.status = 400; });
    router.add(MethodE::Get, "/cp/list", [](const httplib::Request&, httplib::Response& res) {
        res.status = 409;
        res.set_content("{\"status\":\"invalid_state\"}", "application/json");
    });
    router.add(MethodE::Get, "/cp/support-list",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    router.add(MethodE::Get, "/rfid/status", [](const httplib::Request& req, httplib::Response& res) {
        zarn::http::serveJson(req, res, __LINE__, [](nlohmann::json& reply) { reply = std::string("\xff\xfe"); });
    });
    router.add(MethodE::Get, "/rfid/config", [](const httplib::Request& req, httplib::Response& res) {
        zarn::http::serveJson(req, res, __LINE__, [](nlohmann::json&) {
            const nlohmann::json parsed = nlohmann::json::parse("{not json");
            (void)parsed;
        });
    });
    startService(std::move(router));
    zarn::test::LogCapture log;

    const struct {
        WireRequest request;
        int status;
        const char* body;
    } cases[] = {
        {request("POST", "/cp/add", "{}"), 500, kGeneralError},               // std::exception
        {request("POST", "/cp/remove", "{}"), 500, kGeneralError},            // anything else
        {request("POST", "/cp/update", "{}"), 500, kGeneralError},            // error status, no body
        {request("GET", "/cp/list"), 409, "{\"status\":\"invalid_state\"}"},  // error status with a body
        {request("GET", "/cp/support-list"), 200, "[]"},                      // no status set
        {request("GET", "/rfid/status"), 500, kGeneralError},                 // reply not valid UTF-8
        {request("GET", "/rfid/config"), 500, kGeneralError},                 // caught by the reply frame
    };
    for (const auto& c : cases) {
        const WireResponse response = from("127.0.0.1", c.request);
        ASSERT_TRUE(response.complete) << c.request.path;
        EXPECT_EQ(response.status, c.status) << c.request.path;
        EXPECT_EQ(response.body, c.body) << c.request.path;
        expectCorsHeaders(response);
    }
    m_service->stop();
    EXPECT_EQ(log.count("error", "Request: /cp/add NOT processed (exception)"), 1U);
    EXPECT_EQ(log.count("error", "Request: /cp/remove NOT processed (exception)"), 1U);
    EXPECT_EQ(log.count("error", "Request: /cp/update NOT processed"), 1U);
    EXPECT_TRUE(log.contains("warning", "handler-set status=409 for /cp/list (body preserved)"));
    EXPECT_TRUE(log.contains("error", "Exception caught on line"));
}

TEST_F(HttpService, ResponseLogKeeps512BytesAndMarksLongerBodiesTruncated)
{
    loadConfig();
    const std::string body512(512, 'a');
    const std::string body513 = std::string(512, 'b') + "c";
    Router router;
    router.add(MethodE::Get, "/cp/list",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(body512, "text/plain"); });
    router.add(MethodE::Get, "/general/cp/list",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(body513, "text/plain"); });
    startService(std::move(router));
    zarn::test::LogCapture log;
    EXPECT_EQ(from("127.0.0.1", request("GET", "/cp/list")).body, body512);
    EXPECT_EQ(from("127.0.0.1", request("GET", "/general/cp/list")).body, body513);
    m_service->stop();
    EXPECT_TRUE(log.contains("debug", "HTTP response: /cp/list (512 bytes) — " + body512));
    EXPECT_FALSE(log.contains("debug", "/cp/list (512 bytes) — " + body512 + "...[truncated]"));
    EXPECT_TRUE(log.contains(
        "debug", "HTTP response: /general/cp/list (513 bytes) — " + std::string(512, 'b') + "...[truncated]"));
}

TEST_F(HttpService, RequestBannerMasksPasswordsAndSummarisesUploads)
{
    loadConfig();
    std::string received;
    Router router;
    router.add(MethodE::Post, "/protocols/config", [&](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        zarn::http::serveJson(req, res, __LINE__, [](nlohmann::json& reply) { reply = zarn::http::statusReply("ok"); });
    });
    router.add(MethodE::Post, "/protocols/mqtt/cert-upload", [](const httplib::Request& req, httplib::Response& res) {
        zarn::http::serveJson(req, res, __LINE__, [](nlohmann::json& reply) { reply = zarn::http::statusReply("ok"); });
    });
    startService(std::move(router));
    zarn::test::LogCapture log;

    const std::string config = "{\"mqtt\":{\"password\":\"hunter2\",\"username\":\"u\"}}";
    EXPECT_EQ(from("127.0.0.1", request("POST", "/protocols/config", config)).status, 200);
    EXPECT_EQ(received, config) << "the handler sees the password as sent";

    httplib::Client client = local();
    const std::string pem = "-----BEGIN CERTIFICATE-----PRIVATEBYTES";
    const httplib::MultipartFormDataItems items = {{"file", pem, "ca.pem", ""}};
    const auto upload = client.Post("/protocols/mqtt/cert-upload", items);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 200);
    m_service->stop();

    const std::string text = log.text();
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("\"password\":\"***\""), std::string::npos) << text;
    EXPECT_EQ(text.find("PRIVATEBYTES"), std::string::npos);
    EXPECT_NE(text.find("\"file\" (" + std::to_string(pem.size()) + " bytes)"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            "HTTP service received following request:\n" + std::string(54, '#') +
            "\nPath: /protocols/config\nBody: {\"mqtt\":{\"password\":\"***\",\"username\":\"u\"}}\nMethod: POST\n"),
        std::string::npos);
}

TEST_F(HttpService, BodiesOverOneMebibyteAreRefusedBeforeTheirHandler)
{
    loadConfig();
    std::atomic<size_t> lastSize{0};
    std::atomic<int> calls{0};
    Router router;
    router.add(MethodE::Post, "/system/exec", [&](const httplib::Request& req, httplib::Response& res) {
        ++calls;
        lastSize = req.body.size();
        res.set_content("{}", "application/json");
    });
    startService(std::move(router));
    const size_t limit = zarn::http::ZARNHTTPService::kMaxBodyBytes;

    const WireResponse atLimit = from("127.0.0.1", request("POST", "/system/exec", std::string(limit, 'x')));
    EXPECT_EQ(atLimit.status, 200);
    EXPECT_EQ(lastSize.load(), limit);

    const WireResponse over = from("127.0.0.1", request("POST", "/system/exec", std::string(limit + 1, 'x')));
    ASSERT_TRUE(over.complete);
    EXPECT_EQ(over.status, 500);
    EXPECT_EQ(over.body, kGeneralError);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(HttpService, PostWithoutLengthHasNoBodyAndIsAnsweredAtOnce)
{
    loadConfig();
    std::atomic<int> calls{0};
    Router router = pingRouter();
    router.add(MethodE::Post, "/cloud/start", [&](const httplib::Request& req, httplib::Response& res) {
        ++calls;
        res.set_content(req.body.empty() ? "{\"empty\":true}" : "{}", "application/json");
    });
    router.add(MethodE::Delete, "/history",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    startService(std::move(router));
    zarn::test::WireConnection connection("127.0.0.1", port());
    for (const char* line : {"POST /cloud/start HTTP/1.1\r\nHost: localhost\r\n\r\n",
                             "DELETE /history HTTP/1.1\r\nHost: localhost\r\n\r\n"}) {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(connection.sendRaw(line));
        const WireResponse response = connection.read(false, 4000);  // below the 5 s read time-out
        ASSERT_TRUE(response.complete) << line;
        EXPECT_EQ(response.status, 200) << line;
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << line;
    }
    EXPECT_EQ(calls.load(), 1);
    // The same connection still serves a request with a body.
    WireRequest post = request("POST", "/cloud/start", "{\"a\":1}");
    post.keepAlive = true;
    EXPECT_EQ(connection.roundTrip(post).body, "{}");
}

TEST_F(HttpService, ConnectionIsClosedAfterTwentyRequests)
{
    loadConfig();
    startService(pingRouter());
    zarn::test::WireConnection connection("127.0.0.1", port());
    ASSERT_TRUE(connection.connected());
    WireRequest ping = request("GET", "/ping");
    ping.keepAlive = true;
    for (int i = 1; i <= 20; ++i) {
        const WireResponse response = connection.roundTrip(ping);
        ASSERT_TRUE(response.complete) << "request " << i;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Connection") == "close", i == 20) << "request " << i;
    }
    EXPECT_TRUE(connection.waitClosed(3000));
}

TEST_F(HttpService, IdleConnectionIsClosedAfterTwoSeconds)
{
    loadConfig();
    startService(pingRouter());
    zarn::test::WireConnection connection("127.0.0.1", port());
    WireRequest ping = request("GET", "/ping");
    ping.keepAlive = true;
    const WireResponse response = connection.roundTrip(ping);
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.header("Keep-Alive"), "timeout=2, max=20");
    const auto idleFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.waitClosed(6000));
    const auto idle = std::chrono::steady_clock::now() - idleFrom;
    EXPECT_GE(idle, std::chrono::milliseconds(1900));
}

TEST_F(HttpService, StopClosesTheListenerAndTheThread)
{
    loadConfig();
    startService(pingRouter());
    const uint16_t listenPort = port();
    ASSERT_EQ(from("127.0.0.1", request("GET", "/ping")).status, 200);
    zarn::test::LogCapture log;
    m_service->stop();
    EXPECT_FALSE(m_service->running());
    EXPECT_FALSE(zarn::test::WireConnection("127.0.0.1", listenPort).connected());
    EXPECT_TRUE(log.contains("info", "HTTP server stopped."));
    EXPECT_FALSE(log.contains("warning", "did not stop"));
}

TEST_F(HttpService, StopRightAfterStartDoesNotWaitForTheTimeouts)
{
    loadConfig();
    for (int round = 0; round < 5; ++round) {
        zarn::http::ZARNHTTPService service(pingRouter());
        ASSERT_TRUE(service.start(zarn::DeviceManager::instance()));
        const auto before = std::chrono::steady_clock::now();
        service.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "round " << round;
        EXPECT_FALSE(service.running());
    }
}

TEST_F(HttpService, DeviceManagerIsKnownOnlyAfterStart)
{
    loadConfig();
    const zarn::test::ChildResult child = zarn::test::runInChild([] {
        zarn::http::ZARNHTTPService service(pingRouter());
        (void)service.deviceManager();
    });
    EXPECT_FALSE(child.exited && child.exitCode == 0);
    startService(pingRouter());
    EXPECT_EQ(&m_service->deviceManager(), &zarn::DeviceManager::instance());
}

// Every route of the table, bound to a handler that names itself, is reached with its method
// (HEAD too for GET routes) and by no other method.
TEST_F(HttpService, EveryRouteReachesItsHandlerAndNoOtherMethod)
{
    loadConfig();
    Router router;
    for (const zarn::http::RouteSpec* route = zarn::http::routeTableBegin(); route != zarn::http::routeTableEnd();
         ++route) {
        const std::string name = route->handler;
        ASSERT_TRUE(router.add(route->method, route->path, [name](const httplib::Request&, httplib::Response& res) {
            res.set_content(name, "text/plain");
        }));
    }
    startService(std::move(router));

    httplib::Client client = local();
    client.set_keep_alive(true);
    const auto send = [&](const std::string& method, const std::string& path) {
        httplib::Request req;
        req.method = method;
        req.path = path;
        if (method == "POST") {
            req.body = "{}";
            req.set_header("Content-Type", "application/json");
        }
        return client.send(req);
    };
    for (const zarn::http::RouteSpec* route = zarn::http::routeTableBegin(); route != zarn::http::routeTableEnd();
         ++route) {
        const std::string method = zarn::http::methodToString(route->method);
        const auto hit = send(method, route->path);
        ASSERT_TRUE(hit) << method << " " << route->path;
        EXPECT_EQ(hit->status, 200) << method << " " << route->path;
        EXPECT_EQ(hit->body, route->handler) << method << " " << route->path;
        if (route->method == MethodE::Get) {
            const auto head = send("HEAD", route->path);
            ASSERT_TRUE(head);
            EXPECT_EQ(head->status, 200) << "HEAD " << route->path;
        }
        // A method that is bound for no route of this path.
        for (const char* other : {"GET", "POST", "DELETE", "PUT"}) {
            MethodE otherMethod = MethodE::Get;
            if (zarn::http::methodFromRequest(other, otherMethod) &&
                zarn::http::findRoute(otherMethod, route->path) != nullptr) {
                continue;
            }
            const auto miss = send(other, route->path);
            ASSERT_TRUE(miss) << other << " " << route->path;
            EXPECT_EQ(miss->status, 500) << other << " " << route->path;
            EXPECT_EQ(miss->body, kGeneralError) << other << " " << route->path;
            break;
        }
    }
}

// The process-wide service binds what the endpoint modules provide: the routes of this module
// answer, and a route of the table that no module provides answers like an unknown path.
TEST_F(HttpService, ApiServiceServesTheProvidedRoutesOnly)
{
    loadConfig();
    ASSERT_EQ(zarn::ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    startApiService();
    const Router provided = zarn::http::buildApiRouter();
    httplib::Client client = local();
    const std::set<std::string> own = {"GET /ping", "GET /history/count", "GET /history/resend", "DELETE /history",
                                       "GET /timer/count"};
    size_t unbound = 0;
    for (const zarn::http::RouteSpec* route = zarn::http::routeTableBegin(); route != zarn::http::routeTableEnd();
         ++route) {
        const std::string name = std::string(zarn::http::methodToString(route->method)) + " " + route->path;
        if (own.count(name) > 0) {
            httplib::Request req;
            req.method = zarn::http::methodToString(route->method);
            req.path = route->path;
            const auto result = client.send(req);
            ASSERT_TRUE(result) << name;
            EXPECT_EQ(result->status, 200) << name;
        }
        if (provided.has(route->method, route->path)) {
            continue;
        }
        ++unbound;
        httplib::Request req;
        req.method = zarn::http::methodToString(route->method);
        req.path = route->path;
        const auto result = client.send(req);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 500) << name;
        EXPECT_EQ(result->body, kGeneralError) << name;
    }
    EXPECT_EQ(unbound + provided.size(), zarn::http::kRouteCount);
}

}  // namespace
