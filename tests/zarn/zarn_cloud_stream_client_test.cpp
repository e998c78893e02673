// The cloud link's reading of the server's "sync_versions" object.
#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"
#include "zarn/zarn_cloud_stream_client.h"

namespace zarn {
namespace {

using nlohmann::json;

ServerSyncVersions held()
{
    ServerSyncVersions versions;
    versions.config = 1;
    versions.timer = 2;
    versions.rfid_card = 3;
    versions.energymeter = 4;
    versions.evse = 5;
    versions.rfid_card_reader = 6;
    return versions;
}

std::vector<uint64_t> fields(const ServerSyncVersions& v)
{
    return {v.config, v.timer, v.rfid_card, v.energymeter, v.evse, v.rfid_card_reader};
}

TEST(ServerSyncVersionsTest, KeysPresentAsUnsignedNumbersAreCopiedTheOthersKept)
{
    struct Case {
        const char* name;
        const char* object;
        std::vector<uint64_t> expected;
        size_t warnings;
    };
    // The objects as they arrive: parsed from the wire.
    const Case cases[] = {
        {"all six",
         R"({"config":30,"timer":31,"rfid_card":32,"energymeter":33,"evse":34,"rfid_card_reader":35})",
         {30, 31, 32, 33, 34, 35},
         0},
        {"empty object", "{}", {1, 2, 3, 4, 5, 6}, 0},
        {"one key", R"({"evse":0})", {1, 2, 3, 4, 0, 6}, 0},
        {"unknown keys are ignored", R"({"led":9,"config":10})", {10, 2, 3, 4, 5, 6}, 0},
        {"the largest number", R"({"timer":18446744073709551615})", {1, 18446744073709551615ULL, 3, 4, 5, 6}, 0},
        {"negative, float, text, null, bool and object are skipped",
         R"({"config":-1,"timer":2.5,"rfid_card":"7","energymeter":null,"evse":true,"rfid_card_reader":{}})",
         {1, 2, 3, 4, 5, 6},
         6},
        {"a bad key beside a good one", R"({"config":"x","evse":77})", {1, 2, 3, 4, 77, 6}, 1},
    };
    for (const Case& c : cases) {
        ServerSyncVersions versions = held();
        test::LogCapture log;
        EXPECT_TRUE(readServerSyncVersions(json::parse(c.object), versions)) << c.name;
        EXPECT_EQ(fields(versions), c.expected) << c.name;
        EXPECT_TRUE(versions.received) << c.name;
        EXPECT_EQ(log.count("warning", "is not an unsigned number"), c.warnings) << c.name;
    }
}

TEST(ServerSyncVersionsTest, AnythingButAnObjectChangesNothing)
{
    for (const json& value : {json(nullptr), json(5), json("sync"), json::array({1, 2})}) {
        ServerSyncVersions versions = held();
        EXPECT_FALSE(readServerSyncVersions(value, versions)) << value.dump();
        EXPECT_EQ(fields(versions), fields(held()));
        EXPECT_FALSE(versions.received);
    }
}

}  // namespace
}  // namespace zarn
