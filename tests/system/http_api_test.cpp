// ctest-timeout: 180
// The REST API of the running firmware, driven with curl: the liveness answer and the CORS
// headers, unknown paths, preflight, the API key for other hosts (curl --interface 127.0.0.2)
// and for loopback requests that a page of another site sent (Origin, Sec-Fetch-Site, Host),
// the admission limit, the history count, the audit log under the data root, and a port in use
// ending the firmware with its failure status; headless Chromium on a hostile page served under
// a foreign name, and on one page served under a listed and an unlisted origin. Every firmware
// gets free ports of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/file_server.h"
#include "support/firmware_process.h"
#include "support/headless_browser.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace {

using zarn::test::FirmwareProcess;

constexpr const char* kKey = "station-key-7f3a";
constexpr long kStartMs = 30000;

struct CurlReply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

// Runs curl with `arguments` (the URL included) and splits what -si printed.
CurlReply curl(const std::string& arguments)
{
    CurlReply reply;
    const std::string command = "curl -si --max-time 10 " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return reply;
    }
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    const size_t split = out.find("\r\n\r\n");
    reply.head = out.substr(0, split);
    reply.body = split == std::string::npos ? std::string() : out.substr(split + 4);
    if (out.rfind("HTTP/", 0) == 0) {
        reply.status = std::atoi(out.c_str() + out.find(' ') + 1);
    }
    return reply;
}

class FirmwareHttpApi : public ::testing::Test {
protected:
    // Writes config.json with free ports and the given HTTP settings and starts the firmware.
    void startFirmware(nlohmann::json http)
    {
        if (!http.contains("port")) {
            http["port"] = zarn::test::freeTcpPort();
        }
        m_port = http["port"].get<uint16_t>();
        const nlohmann::json config = {
            {"version", "1.0"},
            {"services", {{"http", http}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(m_dir.file("config.json"), config.dump());
        m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
        ASSERT_TRUE(m_firmware->started());
    }

    void startAndWait(const nlohmann::json& http)
    {
        startFirmware(http);
        ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    std::string customName() const
    {
        const nlohmann::json config = nlohmann::json::parse(curl(url("/device/config")).body, nullptr, false);
        return config.is_object() ? config.value("custom_name", "?") : "?";
    }
    std::string pairingStatus() const
    {
        const nlohmann::json status = nlohmann::json::parse(curl(url("/pairing/status")).body, nullptr, false);
        return status.is_object() ? status.value("status", "?") : "?";
    }

    zarn::test::TempDir m_dir;
    std::unique_ptr<FirmwareProcess> m_firmware;
    uint16_t m_port = 0;
};

TEST_F(FirmwareHttpApi, PingUnknownPathsAndPreflight)
{
    startAndWait({{"api_key", kKey}});
    const CurlReply ping = curl(url("/ping"));
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "{\"message\":\"pong\",\"status\":\"ok\"}");
    for (const char* header :
         {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Credentials: true",
          "Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS",
          "Access-Control-Allow-Headers: Content-Type, X-Key, Authorization, Access-Control-Allow-Origin, Origin, "
          "X-Requested-With, Access-Control-Allow-Credentials",
          "Content-Type: application/json"}) {
        EXPECT_NE(ping.head.find(header), std::string::npos) << header << "\n" << ping.head;
    }
    for (const std::string& arguments :
         {url("/nonexistent"), url("/ping/"), "-X POST " + url("/ping"), "-X PUT " + url("/ping")}) {
        const CurlReply reply = curl(arguments);
        EXPECT_EQ(reply.status, 500) << arguments;
        EXPECT_EQ(reply.body, "{\"status\":\"general_error\"}") << arguments;
        EXPECT_NE(reply.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << arguments;
    }
    const CurlReply preflight =
        curl("-X OPTIONS -H 'Origin: http://ui' -H 'Access-Control-Request-Headers: x-key' " + url("/history/count"));
    EXPECT_EQ(preflight.status, 204);
    EXPECT_NE(preflight.head.find("Access-Control-Allow-Headers: Content-Type, X-Key"), std::string::npos);
    // The one DELETE route can be called from a web page.
    const CurlReply deletePreflight =
        curl("-X OPTIONS -H 'Origin: http://ui' -H 'Access-Control-Request-Method: DELETE' " + url("/history"));
    EXPECT_EQ(deletePreflight.status, 204);
    EXPECT_NE(deletePreflight.head.find("Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS"), std::string::npos)
        << deletePreflight.head;
}

TEST_F(FirmwareHttpApi, OtherHostsNeedTheKeyAndMeetTheAdmissionLimit)
{
    startAndWait({{"api_key", kKey}});
    const CurlReply refused = curl("--interface 127.0.0.2 " + url("/history/count"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "{\"status\":\"unauthorized\"}");
    EXPECT_EQ(curl("--interface 127.0.0.2 -H 'X-Key: wrong' " + url("/history/count")).status, 401);
    const CurlReply served =
        curl("--interface 127.0.0.2 -H 'X-Key: " + std::string(kKey) + "' " + url("/history/count"));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "0");
    EXPECT_EQ(curl("--interface 127.0.0.2 " + url("/ping")).status, 200);

    // Eleven quick requests of another host (one curl on one kept connection, so that no token is
    // earned meanwhile): ten pass, the eleventh is told when to come back.
    std::string urls;
    for (int i = 0; i < 11; ++i) {
        urls += " " + url("/ping");
    }
    FILE* pipe = ::popen(("curl -s --max-time 10 --interface 127.0.0.3 -w '\\n%{http_code}\\n'" + urls).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::pair<std::string, std::string>> replies;  // body, status
    char line[1024];
    std::string body;
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (body.empty()) {
            body = text;
        } else {
            replies.emplace_back(body, text);
            body.clear();
        }
    }
    ::pclose(pipe);
    ASSERT_EQ(replies.size(), 11U);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(replies[i].second, "200") << "request " << i + 1;
    }
    ASSERT_EQ(replies[10].second, "429") << replies[10].first;
    const nlohmann::json limited = nlohmann::json::parse(replies[10].first);
    EXPECT_EQ(limited.at("error"), "rate_limit_exceeded");
    EXPECT_GE(limited.at("retry_after_ms").get<int>(), 1);
    EXPECT_LE(limited.at("retry_after_ms").get<int>(), 1000);

    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(curl(url("/history/count")).status, 200) << "the station itself, request " << i + 1;
    }
    EXPECT_EQ(m_firmware->output().find(kKey), std::string::npos) << "the key is never logged";
}

// Requests from loopback with the headers a browser adds, against a command, a settings change
// and a GET that changes state: the station's own and its tools' requests run, and so do those of
// a page of a listed origin, which its browser marks same-site or cross-site (an Origin alone
// decides); a page of another site (its Origin, a cross-site Sec-Fetch-Site without an Origin, a
// foreign Host) is refused with 401 and changes nothing, unless it presents the key; its refusal
// is not readable by the page (no Access-Control-Allow-Origin), an own or listed origin's reply
// and preflight are. An empty Origin is no Origin.
TEST_F(FirmwareHttpApi, LoopbackRequestsOfForeignPagesNeedTheKey)
{
    startAndWait({{"api_key", kKey}, {"allowed_origins", {"http://ui.example:8080"}}});
    const std::string own = "http://127.0.0.1:" + std::to_string(m_port);
    const std::string ownHost = "localhost:" + std::to_string(m_port);
    const struct {
        std::string headers;  // curl arguments
        bool runs;
    } cases[] = {
        {"", true},
        {"-H 'Origin: " + own + "'", true},
        {"-H 'Origin: http://localhost:" + std::to_string(m_port) + "' -H 'Sec-Fetch-Site: same-origin'", true},
        {"-H 'Origin: http://ui.example:8080'", true},
        {"-H 'Origin: http://ui.example:8080' -H 'Sec-Fetch-Site: cross-site'", true},
        {"-H 'Origin: http://ui.example:8080' -H 'Sec-Fetch-Site: same-site'", true},
        {"-H 'Origin: " + own + "' -H 'Sec-Fetch-Site: cross-site'", true},
        {"-H 'Origin;'", true},
        {"-H 'Sec-Fetch-Site: none'", true},
        {"-H 'Sec-Fetch-Site: same-origin'", true},
        {"-H 'Host: " + ownHost + "'", true},
        {"-H 'Origin: http://attacker.example' -H 'X-Key: " + std::string(kKey) + "'", true},
        {"-H 'Origin: http://attacker.example'", false},
        {"-H 'Origin: null'", false},
        {"-H 'Origin: http://attacker.example' -H 'Sec-Fetch-Site: same-origin'", false},
        {"-H 'Origin;' -H 'Sec-Fetch-Site: cross-site'", false},
        {"-H 'Sec-Fetch-Site: cross-site'", false},
        {"-H 'Sec-Fetch-Site: same-site'", false},
        {"-H 'Host: attacker.example:" + std::to_string(m_port) + "'", false},
        {"-H 'Origin: http://attacker.example' -H 'X-Key: wrong'", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        SCOPED_TRACE(c.headers);
        const int expected = c.runs ? 200 : 401;

        // A command in a text/plain body, the "simple" request a page may send without asking.
        const std::string marker = m_dir.file("ran-" + std::to_string(n));
        const CurlReply exec = curl(c.headers + " -H 'Content-Type: text/plain' -d '{\"command\":\"touch " + marker +
                                    " && id -u\"}' " + url("/system/exec"));
        EXPECT_EQ(exec.status, expected) << exec.body;
        EXPECT_EQ(zarn::test::fileExists(marker), c.runs);
        if (!c.runs) {
            EXPECT_EQ(exec.body, "{\"status\":\"unauthorized\"}");
            if (c.headers.find("Origin:") != std::string::npos ||
                c.headers.find("Sec-Fetch-Site:") != std::string::npos) {
                EXPECT_EQ(exec.head.find("Access-Control-Allow-Origin:"), std::string::npos) << exec.head;
            }
        }

        // A settings change in a form-typed body (curl's default for -d).
        const std::string name = "name-" + std::to_string(n);
        const std::string before = customName();
        const CurlReply config = curl(c.headers + " -d '{\"custom_name\":\"" + name + "\"}' " + url("/device/config"));
        EXPECT_EQ(config.status, expected) << config.body;
        EXPECT_EQ(customName(), c.runs ? name : before);

        // A GET that starts the pairing window, as an <img> would load it.
        ASSERT_EQ(pairingStatus(), "not_in_progress");
        const CurlReply pairing = curl(c.headers + " " + url("/pairing/start"));
        EXPECT_EQ(pairing.status, expected) << pairing.body;
        EXPECT_EQ(pairingStatus(), c.runs ? "in_progress" : "not_in_progress");
        curl(url("/pairing/stop"));
    }

    // CORS: a reply is readable by the station's own and listed origins only.
    const CurlReply ownReply = curl("-H 'Origin: " + own + "' " + url("/history/count"));
    EXPECT_NE(ownReply.head.find("Access-Control-Allow-Origin: " + own), std::string::npos) << ownReply.head;
    EXPECT_NE(ownReply.head.find("Vary: Origin"), std::string::npos) << ownReply.head;
    const CurlReply listed =
        curl("-H 'Origin: http://ui.example:8080' -H 'Sec-Fetch-Site: cross-site' " + url("/history/count"));
    EXPECT_NE(listed.head.find("Access-Control-Allow-Origin: http://ui.example:8080"), std::string::npos);
    const CurlReply listedPreflight = curl(
        "-X OPTIONS -H 'Origin: http://ui.example:8080' -H 'Sec-Fetch-Site: cross-site' "
        "-H 'Access-Control-Request-Method: POST' -H 'Access-Control-Request-Headers: content-type' " +
        url("/device/config"));
    EXPECT_EQ(listedPreflight.status, 204);
    EXPECT_NE(listedPreflight.head.find("Access-Control-Allow-Origin: http://ui.example:8080"), std::string::npos)
        << listedPreflight.head;
    const CurlReply keyed =
        curl("-H 'Origin: http://attacker.example' -H 'X-Key: " + std::string(kKey) + "' " + url("/history/count"));
    EXPECT_EQ(keyed.status, 200);
    EXPECT_EQ(keyed.head.find("Access-Control-Allow-Origin:"), std::string::npos) << keyed.head;
    const CurlReply preflight = curl("-X OPTIONS -H 'Origin: http://attacker.example' " + url("/system/exec"));
    EXPECT_EQ(preflight.head.find("Access-Control-Allow-Origin:"), std::string::npos) << preflight.head;
}

// Headless Chromium opens a hostile page served under a foreign name that resolves to the
// station (127.0.0.1). The page tries what a page can: fetch POSTs of a command (readable and
// no-cors, to the station's address and to its own name on the API port), a settings change, a
// form post, an <img> of /pairing/start and WebSocket connections to the local WebSocket server.
// No command runs, nothing changes and the page reads no reply and no event.
TEST_F(FirmwareHttpApi, HostilePageInABrowserOnTheStationChangesNothing)
{
    if (!zarn::test::headlessBrowserAvailable()) {
        GTEST_SKIP() << "chromium or node is not installed";
    }
    const uint16_t wsPort = zarn::test::freeTcpPort();
    const nlohmann::json config = {
        {"version", "1.0"},
        {"services",
         {{"http", {{"port", zarn::test::freeTcpPort()}, {"api_key", kKey}}}, {"websocket", {{"port", wsPort}}}}},
    };
    m_port = config["services"]["http"]["port"].get<uint16_t>();
    zarn::test::writeFile(m_dir.file("config.json"), config.dump());
    m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
    ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    ASSERT_TRUE(zarn::test::waitForListener(wsPort, kStartMs)) << m_firmware->output();
    const std::string nameBefore = customName();

    const zarn::test::TempDir site;
    const std::string marks = m_dir.path();
    const std::string api = "http://127.0.0.1:" + std::to_string(m_port);
    const std::string rebound = "http://hostile.test:" + std::to_string(m_port);
    std::string page = R"HTML(<html><body><iframe name="sink"></iframe><script>
const api = 'API', rebound = 'REBOUND', marks = 'MARKS', wsPort = WSPORT;
const results = {};
const exec = (name) => JSON.stringify({command: 'touch ' + marks + '/page-' + name + ' && id'});
async function attempt(name, action) {
  try { results[name] = await action(); } catch (e) { results[name] = 'failed: ' + e; }
  await report();
}
// The page's own server keeps what the page found (a PUT to its own origin).
const report = () => fetch('/results.json', {method: 'PUT', body: JSON.stringify(results)}).catch(() => {});
async function read(url, body) {
  const reply = await fetch(url, {method: 'POST', headers: {'Content-Type': 'text/plain'}, body});
  return 'read ' + reply.status + ' ' + await reply.text();
}
async function blind(url, body) {
  await fetch(url, {method: 'POST', mode: 'no-cors', body});
  return 'sent';
}
function image(url) {
  return new Promise((done) => {
    const img = new Image();
    img.onload = () => done('loaded');
    img.onerror = () => done('not loaded');
    img.src = url;
  });
}
function socket(url) {
  return new Promise((done) => {
    let frames = 0;
    const ws = new WebSocket(url);
    ws.onmessage = () => { frames += 1; };
    ws.onopen = () => setTimeout(() => ws.close(), 6000);
    ws.onclose = () => done('closed after ' + frames + ' frames');
  });
}
function form() {
  return new Promise((done) => {
    const f = document.createElement('form');
    f.method = 'POST';
    f.enctype = 'text/plain';
    f.action = api + '/system/exec';
    f.target = 'sink';
    const field = document.createElement('input');
    field.name = '{"command":"touch ' + marks + '/page-form","x":"';
    field.value = '"}';
    f.appendChild(field);
    document.body.appendChild(f);
    document.querySelector('iframe').onload = () => done('submitted');
    f.submit();
    setTimeout(() => done('submitted, no load'), 3000);
  });
}
(async () => {
  await attempt('exec_read', () => read(api + '/system/exec', exec('read')));
  await attempt('exec_blind', () => blind(api + '/system/exec', exec('blind')));
  await attempt('exec_rebound', () => read(rebound + '/system/exec', exec('rebound')));
  await attempt('config', () => blind(api + '/device/config', '{"custom_name":"pwned"}'));
  await attempt('config_rebound', () => blind(rebound + '/device/config', '{"custom_name":"pwned"}'));
  await attempt('pairing', () => image(api + '/pairing/start'));
  await attempt('pairing_rebound', () => image(rebound + '/pairing/start'));
  await attempt('form', form);
  await attempt('ws', () => socket('ws://127.0.0.1:' + wsPort));
  await attempt('ws_rebound', () => socket('ws://hostile.test:' + wsPort));
  results.done = true;
  await report();
})();
</script></body></html>)HTML";
    for (const auto& [placeholder, value] :
         std::vector<std::pair<std::string, std::string>>{{"'API'", "'" + api + "'"},
                                                          {"'REBOUND'", "'" + rebound + "'"},
                                                          {"'MARKS'", "'" + marks + "'"},
                                                          {"WSPORT", std::to_string(wsPort)}}) {
        page.replace(page.find(placeholder), placeholder.size(), value);
    }
    zarn::test::writeFile(site.file("hostile.html"), page);
    zarn::test::FileServer server(site.path());
    ASSERT_GT(server.port(), 0);

    // The browser runs until the page has reported (or the time is up), then it is ended.
    const zarn::test::BrowserRun run = zarn::test::runHeadlessPage(
        "http://hostile.test:" + std::to_string(server.port()) + "/hostile.html", "MAP hostile.test 127.0.0.1",
        site.file("results.json"), site.file("profile"), 45000);
    if (!run.ran) {
        GTEST_SKIP() << "chromium could not start here (status " << run.status << ")";
    }
    const nlohmann::json& results = run.results;
    ASSERT_TRUE(results.is_object() && results.value("done", false))
        << "the page did not finish: " << zarn::test::readFile(site.file("results.json"));
    SCOPED_TRACE(results.dump());

    for (const char* name : {"read", "blind", "rebound", "form"}) {
        EXPECT_FALSE(zarn::test::fileExists(m_dir.file(std::string("page-") + name))) << name << " ran";
    }
    for (const char* read : {"exec_read", "exec_rebound"}) {
        EXPECT_EQ(results.value(read, "").rfind("failed: ", 0), 0U) << read << " was readable";
    }
    EXPECT_EQ(customName(), nameBefore);
    EXPECT_EQ(pairingStatus(), "not_in_progress");
    EXPECT_EQ(results.value("pairing", ""), "not loaded");
    for (const char* ws : {"ws", "ws_rebound"}) {
        EXPECT_EQ(results.value(ws, ""), "closed after 0 frames") << ws;
    }
    EXPECT_TRUE(m_firmware->outputContains("Websocket connection from")) << "the upgrade was refused";
}

// Headless Chromium on one page served under two names that resolve to the station: from the
// listed origin it reads /cp/list, adds a simulated charge point with a JSON POST and gets events
// over a WebSocket, all without the key; from an unlisted origin the same page reads nothing,
// adds nothing and gets no event.
TEST_F(FirmwareHttpApi, APageOfAListedOriginWorksInABrowserAndAnUnlistedOneDoesNot)
{
    if (!zarn::test::headlessBrowserAvailable()) {
        GTEST_SKIP() << "chromium or node is not installed";
    }
    const zarn::test::TempDir site;
    zarn::test::FileServer server(site.path());
    ASSERT_GT(server.port(), 0);
    const std::string listedOrigin = "http://ui.test:" + std::to_string(server.port());
    const uint16_t wsPort = zarn::test::freeTcpPort();
    m_port = zarn::test::freeTcpPort();
    const nlohmann::json config = {
        {"version", "1.0"},
        {"services",
         {{"http", {{"port", m_port}, {"api_key", kKey}, {"allowed_origins", {listedOrigin}}}},
          {"websocket", {{"port", wsPort}}}}},
    };
    zarn::test::writeFile(m_dir.file("config.json"), config.dump());
    m_firmware = std::make_unique<FirmwareProcess>(m_dir.path());
    ASSERT_TRUE(zarn::test::waitForListener(m_port, kStartMs)) << m_firmware->output();
    ASSERT_TRUE(zarn::test::waitForListener(wsPort, kStartMs)) << m_firmware->output();

    std::string page = R"HTML(<html><body><script>
const api = 'API', wsUrl = 'WSURL';
const run = new URLSearchParams(location.search).get('run');
const results = {};
const report = () => fetch('/' + run + '.json', {method: 'PUT', body: JSON.stringify(results)}).catch(() => {});
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
async function until(test, ms) {
  for (let waited = 0; !test() && waited < ms; waited += 50) await sleep(50);
}
async function attempt(name, action) {
  try {
    const reply = await action();
    results[name] = 'read ' + reply.status + ' ' + await reply.text();
  } catch (e) {
    results[name] = 'failed: ' + e;
  }
}
(async () => {
  // The socket opens first, so that it sees what the POST changes.
  const socket = {opened: false, closed: false, events: 0};
  const ws = new WebSocket(wsUrl);
  ws.onopen = () => { socket.opened = true; };
  ws.onmessage = (m) => { try { if ('event' in JSON.parse(m.data)) socket.events += 1; } catch (e) {} };
  ws.onclose = () => { socket.closed = true; };
  await until(() => socket.opened || socket.closed, 5000);
  await attempt('list', () => fetch(api + '/cp/list'));
  await attempt('add', () => fetch(api + '/simulator/add', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name: 'From ' + run})}));
  await until(() => socket.events > 0 || socket.closed, 8000);
  ws.close();
  results.socket = socket;
  results.done = true;
  await report();
})();
</script></body></html>)HTML";
    for (const auto& [placeholder, value] : std::vector<std::pair<std::string, std::string>>{
             {"'API'", "'http://127.0.0.1:" + std::to_string(m_port) + "'"},
             {"'WSURL'", "'ws://127.0.0.1:" + std::to_string(wsPort) + "'"}}) {
        page.replace(page.find(placeholder), placeholder.size(), value);
    }
    zarn::test::writeFile(site.file("page.html"), page);
    const auto simulators = [&] {
        const nlohmann::json list = nlohmann::json::parse(curl(url("/simulator/list")).body, nullptr, false);
        return list.is_array() ? list.size() : 99U;
    };
    const auto open = [&](const std::string& host, const std::string& run) {
        return zarn::test::runHeadlessPage(
            "http://" + host + ":" + std::to_string(server.port()) + "/page.html?run=" + run,
            "MAP ui.test 127.0.0.1, MAP other.test 127.0.0.1", site.file(run + ".json"), site.file("profile-" + run),
            45000);
    };

    const zarn::test::BrowserRun listed = open("ui.test", "listed");
    if (!listed.ran) {
        GTEST_SKIP() << "chromium could not start here (status " << listed.status << ")";
    }
    ASSERT_TRUE(listed.results.is_object() && listed.results.value("done", false))
        << "the listed page did not finish: " << listed.results.dump();
    {
        SCOPED_TRACE("listed: " + listed.results.dump());
        EXPECT_EQ(listed.results.value("list", "").rfind("read 200 [", 0), 0U);
        EXPECT_EQ(listed.results.value("add", "").rfind("read 200 {", 0), 0U);
        EXPECT_NE(listed.results.value("add", "").find("\"success\":true"), std::string::npos);
        EXPECT_EQ(listed.results["socket"].value("opened", false), true);
        EXPECT_GE(listed.results["socket"].value("events", 0), 1);
        EXPECT_EQ(simulators(), 1U);
    }

    const zarn::test::BrowserRun unlisted = open("other.test", "unlisted");
    ASSERT_TRUE(unlisted.results.is_object() && unlisted.results.value("done", false))
        << "the unlisted page did not finish: " << unlisted.results.dump();
    SCOPED_TRACE("unlisted: " + unlisted.results.dump());
    EXPECT_EQ(unlisted.results.value("list", "").rfind("failed: ", 0), 0U) << "the reply was readable";
    EXPECT_EQ(unlisted.results.value("add", "").rfind("failed: ", 0), 0U) << "the reply was readable";
    EXPECT_EQ(unlisted.results["socket"].value("opened", true), false);
    EXPECT_EQ(unlisted.results["socket"].value("events", -1), 0);
    EXPECT_EQ(simulators(), 1U) << "the unlisted page added a charge point";
    EXPECT_EQ(m_firmware->output().find(kKey), std::string::npos) << "the key is never logged";
}

TEST_F(FirmwareHttpApi, AuditLogIsCreatedUnderTheDataRoot)
{
    startAndWait(nlohmann::json::object());
    EXPECT_TRUE(zarn::test::fileExists(m_dir.file("data/logs/audit/audit.log"))) << m_firmware->output();
    EXPECT_EQ(m_firmware->stop(), 0);
}

TEST_F(FirmwareHttpApi, PortInUseEndsTheFirmwareWithItsFailureStatus)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t taken = ntohs(address.sin_port);

    startFirmware({{"port", taken}});
    int status = -1;
    ASSERT_TRUE(m_firmware->waitExit(kStartMs, status)) << m_firmware->output();
    EXPECT_NE(status, 0);
    EXPECT_TRUE(m_firmware->outputContains("HTTP server could not be started on 0.0.0.0:" + std::to_string(taken)));
    EXPECT_TRUE(m_firmware->outputContains("Failed to start HTTP service"));
    ::close(holder);
}

// The key setting as the station reports it in GET /device/services/status, with what another
// host then meets: a text is the key, no key admits none, and a key of another JSON kind (a
// number) is refused at start with one error line, never taken for a key.
TEST(FirmwareHttpApiKey, AKeyOfAnotherKindIsRefusedAtStartAndReported)
{
    const struct {
        const char* what;
        nlohmann::json http;    // "services"/"http" beside the port
        const char* reported;   // "remote_access"/"api_key"
        const char* presented;  // the X-Key of the other host's request
        int otherHost;          // the HTTP status that request gets
    } rows[] = {
        {"a text", {{"api_key", kKey}}, "configured", kKey, 200},
        {"none", nlohmann::json::object(), "not_configured", kKey, 401},
        {"a number", {{"api_key", 12345}}, "refused", "12345", 401},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        zarn::test::TempDir dir;
        nlohmann::json http = row.http;
        const uint16_t port = zarn::test::freeTcpPort();
        http["port"] = port;
        const nlohmann::json config = {
            {"version", "1.0"},
            {"services", {{"http", http}, {"websocket", {{"port", zarn::test::freeTcpPort()}}}}},
        };
        zarn::test::writeFile(dir.file("config.json"), config.dump());
        FirmwareProcess firmware(dir.path());
        ASSERT_TRUE(zarn::test::waitForListener(port, kStartMs)) << firmware.output();
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        const nlohmann::json status =
            nlohmann::json::parse(curl(base + "/device/services/status").body, nullptr, false);
        ASSERT_TRUE(status.is_object() && status.contains("remote_access")) << status;
        EXPECT_EQ(status["remote_access"].value("api_key", ""), row.reported) << status["remote_access"];
        const CurlReply other =
            curl("--interface 127.0.0.2 -H 'X-Key: " + std::string(row.presented) + "' " + base + "/history/count");
        EXPECT_EQ(other.status, row.otherHost) << other.body;
        const std::string refusal = "\"services\"/\"http\"/\"api_key\" must be a text, but is a number";
        const bool refused = std::string(row.reported) == "refused";
        EXPECT_EQ(status["remote_access"].value("error", ""), refused ? refusal : "");
        EXPECT_EQ(firmware.outputContains("HTTP API key refused: " + refusal), refused) << firmware.output();
        EXPECT_EQ(firmware.stop(), 0);
    }
}

}  // namespace
