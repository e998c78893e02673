// ctest-timeout: 180
// The route reference (docs/api/routes.md, written from docs/api/route-examples.json) against the
// built firmware. The capture script sends every example, in the document's order, to a station
// set up as the document says (the embedded default with scripts/run.sh's two simulated charge
// points) and writes the replies beside the committed ones; each reply must have its committed
// reply's shape: the same HTTP status and, recursively, the same keys with values of the same
// JSON kind. Values that vary from station to station (numbers, texts, the length of a list) are
// not compared, so the document stays true after a capture on any station and fails as soon as
// a route answers in another form than it shows. The examples of the settings routes that
// replace a whole record or list, sent as they stand, change nothing but what they show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_process.h"
#include "support/firmware_runner.h"
#include "support/http_reply.h"
#include "support/readme_station.h"
#include "support/test_support.h"

namespace zarn {
namespace {

using nlohmann::json;

constexpr uint16_t kApiPort = 25430;  // the embedded default, as the document's curl lines use it

// The JSON kinds the document tells apart: every sort of number is one kind.
std::string kindOf(const json& value)
{
    if (value.is_null()) {
        return "null";
    }
    if (value.is_boolean()) {
        return "boolean";
    }
    if (value.is_number()) {
        return "number";
    }
    if (value.is_string()) {
        return "string";
    }
    return value.is_array() ? "array" : "object";
}

// Where `served` differs in shape from `documented`, one line per difference, each naming the
// path below the reply.
void shapeDifferences(const json& documented, const json& served, const std::string& path,
                      std::vector<std::string>& out)
{
    const std::string documentedKind = kindOf(documented);
    const std::string servedKind = kindOf(served);
    if (documentedKind != servedKind) {
        out.push_back(path + ": " + documentedKind + " documented, " + servedKind + " served");
        return;
    }
    if (documented.is_object()) {
        for (const auto& [key, value] : documented.items()) {
            if (!served.contains(key)) {
                out.push_back(path + "." + key + ": documented, not served");
            } else {
                shapeDifferences(value, served.at(key), path + "." + key, out);
            }
        }
        for (const auto& [key, value] : served.items()) {
            if (!documented.contains(key)) {
                out.push_back(path + "." + key + ": served, not documented");
            }
        }
        return;
    }
    if (!documented.is_array() || documented.empty() || served.empty()) {
        return;  // a list's length is a value: an empty one shows no shape to compare
    }
    // A list may mix entries of several forms (an AC and a DC charge point), and its order may
    // follow identifiers drawn at random: every served entry has the form of some documented one,
    // and, when the lists are as long, every documented entry the form of some served one.
    const auto unmatched = [&](const json& from, const json& in, bool fromDocumented) {
        for (size_t i = 0; i < from.size(); ++i) {
            const std::string at = path + "[" + std::to_string(i) + "]";
            std::vector<std::string> nearest;
            bool matched = false;
            for (size_t j = 0; j < in.size() && !matched; ++j) {
                std::vector<std::string> differences;
                if (fromDocumented) {
                    shapeDifferences(from[i], in[j], at, differences);
                } else {
                    shapeDifferences(in[j], from[i], at, differences);
                }
                matched = differences.empty();
                if (j == std::min(i, in.size() - 1)) {
                    nearest = differences;
                }
            }
            if (!matched) {
                out.insert(out.end(), nearest.begin(), nearest.end());
                return;
            }
        }
    };
    unmatched(served, documented, false);
    if (served.size() == documented.size()) {
        unmatched(documented, served, true);
    }
}

void everyExampleRepliesInItsDocumentedShape()
{
    test::TempDir dir;
    test::FirmwareRunner firmware(dir.path());
    ASSERT_TRUE(firmware.waitForOutput("ZARN service started successfully", 60000)) << firmware.output();
    ASSERT_EQ(test::addReadmeChargePoints(kApiPort).size(), 2U);

    const std::string captured = dir.file("captured.json");
    const std::string log = dir.file("capture.log");
    const std::string command = "cd '" + test::sourceDir() + "' && node scripts/route_examples_capture.mjs --out '" +
                                captured + "' http://127.0.0.1:" + std::to_string(kApiPort) + " >'" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << test::readFile(log);

    const json documentedExamples = json::parse(test::readFile(test::sourceDir() + "/docs/api/route-examples.json"));
    const json servedExamples = json::parse(test::readFile(captured));
    for (const auto& [route, documented] : documentedExamples.items()) {
        if (documented.value("capture", true) == false) {
            continue;  // its reply was written by hand: nothing was sent
        }
        const json& served = servedExamples.at(route);
        EXPECT_EQ(served.value("status", 0), documented.value("status", 200))
            << route
            << " answers another status than docs/api/routes.md shows: " << served.value("reply", json()).dump();
        std::vector<std::string> differences;
        shapeDifferences(documented.value("reply", json()), served.value("reply", json()), "reply", differences);
        std::string text;
        for (const std::string& line : differences) {
            text += "\n  " + line;
        }
        EXPECT_TRUE(differences.empty()) << route << " answers in another form than docs/api/routes.md shows:" << text
                                         << "\n(capture the examples again: scripts/route_examples_capture.mjs)";
    }

    firmware.signal(SIGTERM);
    EXPECT_TRUE(firmware.waitExit(20000));
}

// ----- settings examples sent as they stand --------------------------------------------------

// A settings route and the read whose reply its example sends back.
struct SettingsRoute {
    const char* set;
    const char* read;
};

// The settings routes that replace a whole record or list, and the developer layer, which merges.
const SettingsRoute kSettingsRoutes[] = {
    {"POST /user/cp/config/set", "POST /user/cp/config"},
    {"POST /general/user/cp/config/set", "POST /general/user/cp/config"},
    {"POST /general/service/cp/config/set", "POST /general/service/cp/config"},
    {"POST /general/developer/cp/config/set", "POST /general/developer/cp/config"},
    {"POST /device/group/config", "GET /device/group/config"},
    {"POST /energymeter/config", "GET /energymeter/config"},
    {"POST /user/energymeter/config", "GET /user/energymeter/config"},
};

// The examples that make what the settings examples change: the charge point and the meters.
const char* const kSetUpExamples[] = {
    "POST /simulator/add",
    "POST /energymeter/add",
    "POST /energymeter/remove",
    "POST /user/energymeter/add",
};

class StationApi {
public:
    explicit StationApi(uint16_t port) : m_port(port) {}

    // Sends "METHOD /path" with `body` (none for a GET); the reply as JSON, null when it is none.
    json send(const std::string& route, const json& body, int* status = nullptr) const
    {
        const std::string method = route.substr(0, route.find(' '));
        const std::string path = route.substr(route.find(' ') + 1);
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(10, 0);
        const httplib::Result result =
            method == "GET" ? client.Get(path.c_str()) : client.Post(path.c_str(), body.dump(), "application/json");
        const test::HttpReply reply = test::toHttpReply(result, route);
        if (status != nullptr) {
            *status = reply.status;
        }
        return reply.json;
    }

private:
    uint16_t m_port;
};

// The document's identifiers (the replies its capture saved) and this station's for the same
// examples: a body taken from the document is sent with this station's ids in their place.
class IdMap {
public:
    void note(const json& documented, const json& served)
    {
        if (documented.is_number_unsigned() && served.is_number_unsigned()) {
            m_ids[documented.get<uint64_t>()] = served.get<uint64_t>();
        }
    }

    json apply(const json& value) const
    {
        if (value.is_number_unsigned()) {
            const auto it = m_ids.find(value.get<uint64_t>());
            return it == m_ids.end() ? value : json(it->second);
        }
        if (value.is_string()) {
            for (const auto& [from, to] : m_ids) {
                if (value.get<std::string>() == std::to_string(from)) {
                    return std::to_string(to);
                }
            }
            return value;
        }
        json out = value;
        if (value.is_structured()) {
            for (auto it = out.begin(); it != out.end(); ++it) {
                *it = apply(*it);
            }
        }
        return out;
    }

private:
    std::map<uint64_t, uint64_t> m_ids;
};

// What a settings example did to one record: a key whose sent value differs from the value read
// before is what the example shows, and reads back as sent or, for a key the route does not
// store, as before; every other key reads as before. "sync_version" counts changes and is not
// a setting.
void expectOnlyShownChanges(const std::string& route, const std::string& at, const json& before, const json& sent,
                            const json& after)
{
    for (const auto& [key, was] : before.items()) {
        if (key == "sync_version") {
            continue;
        }
        const bool shown = sent.contains(key) && sent.at(key) != was;
        const json now = after.value(key, json("<missing>"));
        if (shown) {
            EXPECT_TRUE(now == sent.at(key) || now == was)
                << route << " " << at << key << ": sent " << sent.at(key) << ", was " << was << ", reads " << now;
        } else {
            EXPECT_EQ(now, was) << route << " " << at << key << ": the example does not show a change of it";
        }
    }
}

// The meters of a list read, by internal id.
std::map<uint64_t, json> metersById(const json& list)
{
    std::map<uint64_t, json> meters;
    const json entries = list.value("energymeter", json::array());
    for (const json& meter : entries) {
        meters[meter.value("internal_id", uint64_t{0})] = meter;
    }
    return meters;
}

bool allMetersOnline(const json& list)
{
    const json entries = list.value("energymeter", json::array());
    for (const json& meter : entries) {
        if (meter.value("connection_state", "") != "online") {
            return false;
        }
    }
    return true;
}

TEST(RouteExamplesTest, SettingsExamplesChangeNothingButWhatTheyShow)
{
    test::TempDir dir;
    const uint16_t port = test::freeTcpPort();
    const json config = {
        {"version", "1.0"},
        {"services", {{"http", {{"port", port}}}, {"websocket", {{"port", test::freeTcpPort()}}}}},
    };
    test::writeFile(dir.file("config.json"), config.dump());
    test::FirmwareProcess firmware(dir.path());
    ASSERT_TRUE(firmware.started());
    ASSERT_TRUE(test::waitForListener(port, 30000)) << firmware.output();
    ASSERT_EQ(test::addReadmeChargePoints(port).size(), 2U) << "the station the document's replies come from";

    const std::string document = test::readFile(test::sourceDir() + "/docs/api/route-examples.json");
    const json examples = json::parse(document);
    std::vector<std::string> order;  // the document's order, which a JSON object does not keep
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(document);
    for (const auto& entry : ordered.items()) {
        order.push_back(entry.key());
    }
    const StationApi api(port);
    IdMap ids;
    const auto isSetUp = [](const std::string& route) {
        return std::find_if(std::begin(kSetUpExamples), std::end(kSetUpExamples),
                            [&](const char* r) { return route == r; }) != std::end(kSetUpExamples);
    };
    size_t checked = 0;
    // In the document's order: each settings example finds the station as the capture left it.
    for (const std::string& route : order) {
        const json& example = examples.at(route);
        if (isSetUp(route)) {
            int status = 0;
            const json reply = api.send(route, ids.apply(example.value("body", json::object())), &status);
            ASSERT_EQ(status, 200) << route << " " << reply.dump();
            const json saved = example.value("save", json::object());
            for (const auto& [name, member] : saved.items()) {
                ids.note(example.at("reply").value(member.get<std::string>(), json()),
                         reply.value(member.get<std::string>(), json()));
            }
            continue;
        }
        const auto row = std::find_if(std::begin(kSettingsRoutes), std::end(kSettingsRoutes),
                                      [&](const SettingsRoute& r) { return route == r.set; });
        if (row == std::end(kSettingsRoutes)) {
            continue;
        }
        SCOPED_TRACE(route);
        const json readBody = ids.apply(examples.at(row->read).value("body", json::object()));
        const json before = api.send(row->read, readBody);
        const json sent = ids.apply(example.at("body"));
        int status = 0;
        const json reply = api.send(route, sent, &status);
        EXPECT_EQ(status, example.value("status", 200)) << reply.dump();
        const bool meters = before.contains("energymeter");
        json after = api.send(row->read, readBody);
        // A new meter list builds every meter's driver again: it reports again within seconds.
        for (int i = 0; meters && !allMetersOnline(after) && i < 75; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            after = api.send(row->read, readBody);
        }
        if (!meters) {
            expectOnlyShownChanges(route, "", before, sent, after);
        } else {
            const std::map<uint64_t, json> was = metersById(before);
            const std::map<uint64_t, json> sentMeters = metersById(sent);
            const std::map<uint64_t, json> now = metersById(after);
            ASSERT_FALSE(was.empty()) << "the example has a working meter to send back";
            for (const auto& [id, meter] : was) {
                const std::string at = "meter " + std::to_string(id) + " ";
                ASSERT_TRUE(sentMeters.count(id) == 1 && now.count(id) == 1)
                    << at << "is in the example's list and still configured: " << after.dump();
                EXPECT_EQ(now.at(id).value("connection_state", ""), "online") << at << "keeps working";
                expectOnlyShownChanges(route, at, meter, sentMeters.at(id), now.at(id));
            }
        }
        ++checked;
    }
    EXPECT_EQ(checked, std::size(kSettingsRoutes));
    EXPECT_EQ(firmware.stop(), 0);
}

TEST(RouteExamplesTest, EveryExampleRepliesInItsDocumentedShape)
{
    const auto r = test::runInNetworkNamespace(
        {"ip link set lo up", "ip link set lo multicast on", "ip route add 224.0.0.0/4 dev lo"},
        everyExampleRepliesInItsDocumentedShape, "", 150000);
    if (r.unavailable) {
        GTEST_SKIP() << r.reason;
    }
    EXPECT_TRUE(r.passed) << r.reason;
}

}  // namespace
}  // namespace zarn
