// The "update" request and the full update as the debug log shows it: secrets masked at any
// depth, everything else as sent, between its markers.
#include "zarn/cloud_update.h"

#include <gtest/gtest.h>

namespace zarn::cloud {
namespace {

using nlohmann::json;

TEST(CloudUpdateTest, TheRequestCarriesTheDocumentAndTheSerialNumber)
{
    const json args = {{"update_scope", "delta"}, {"sync_version", 4}};
    EXPECT_EQ(updateRequest(args, "ZS0042"), (json{{"cmd", "update"}, {"args", args}, {"serial_number", "ZS0042"}}));
}

TEST(CloudUpdateTest, TheLoggedFullUpdateHidesEverySecret)
{
    const json args = {
        {"update_scope", "full"},
        {"config",
         {{"protocols",
           {{"mqtt", {{"password", "hunter2"}, {"username", "station"}}},
            {"ocpp", {{"authorization_key", "00112233"}, {"url", "wss://csms"}}}}},
          {"modbus", {{"api_key", "k-1"}}}}},
        {"rfid_cards", json::array({{{"uid", "04A1"}, {"card_key", "AABB"}, {"name", "key card"}}})},
        {"keys", {"not a secret"}},
        {"key", "not a secret either"},
    };
    json expected = args;
    expected["config"]["protocols"]["mqtt"]["password"] = "***";
    expected["config"]["protocols"]["ocpp"]["authorization_key"] = "***";
    expected["config"]["modbus"]["api_key"] = "***";
    expected["rfid_cards"][0]["card_key"] = "***";

    const std::string dump = fullUpdateDump(args);
    const std::string begin = "[FULL-UPDATE-DUMP-BEGIN]\n";
    const std::string end = "\n[FULL-UPDATE-DUMP-END]";
    ASSERT_EQ(dump.rfind(begin, 0), 0U) << dump;
    ASSERT_GT(dump.size(), begin.size() + end.size());
    ASSERT_EQ(dump.substr(dump.size() - end.size()), end) << dump;
    const std::string body = dump.substr(begin.size(), dump.size() - begin.size() - end.size());
    EXPECT_EQ(json::parse(body), expected);
    EXPECT_EQ(body, expected.dump(2)) << "indented by two";
    for (const char* secret : {"hunter2", "00112233", "k-1", "AABB"}) {
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace zarn::cloud
