// ctest-timeout: 180
// The route reference (docs/api/routes.md, written from docs/api/route-examples.json) against the
// built firmware. The capture script sends every example, in the document's order, to a station
// set up as the document says (the embedded default with scripts/run.sh's two simulated charge
// points) and writes the replies beside the committed ones; each reply must have its committed
// reply's shape: the same HTTP status and, recursively, the same keys with values of the same
// JSON kind. Values that vary from station to station (numbers, texts, the length of a list) are
// not compared, so the document stays true after a capture on any station and fails as soon as
// a route answers in another form than it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/stl/network/netns.h"
#include "support/firmware_runner.h"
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
