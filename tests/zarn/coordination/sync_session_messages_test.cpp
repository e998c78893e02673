// The sync session messages on the wire: what each writes (kinds by name, "error" always), how
// leniently each reads (the header's kind, a missing chunk count, unknown kind names kept as
// none, lists that are not arrays), and what makes a read fail.
#include "zarn/coordination/sync_session_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zarn::coordination {
namespace {

using nlohmann::json;

TEST(SyncSessionMessages, WriteKindsByNameAndErrorsAlways)
{
    SyncDataHeaderMessage header;
    header.kind = 7;
    header.data_type = SyncDataTypeE::TIMERS;
    EXPECT_EQ(header.serialize()["kind"], "unknown");
    EXPECT_EQ(header.serialize()["data_type"], "timers");
    header.kind = SyncDataHeaderMessage::kKindFile;
    EXPECT_EQ(header.serialize()["kind"], "file");
    EXPECT_EQ(header.serialize()["type"], "SYNC_DATA_HEADER");

    SyncInitMessage init;
    init.data_types = {SyncDataTypeE::RFID_CARDS, SyncDataTypeE::TIMERS};
    init.target_station_id = "ZRN-2";
    EXPECT_EQ(init.serialize()["data_types"], json({"rfid_cards", "timers"}));
    EXPECT_EQ(init.serialize()["target_station_id"], "ZRN-2");

    EXPECT_EQ(SyncDataAckMessage().serialize()["error"], "");
    EXPECT_EQ(SyncAuthResponseMessage().serialize()["error"], "");
    const json result = SyncResultMessage().serialize();
    EXPECT_EQ(result["error"], "");
    EXPECT_EQ(result["data_type_results"], json::array());
    EXPECT_EQ(result["failed_files"], json::array());
}

TEST(SyncSessionMessages, ReadLenientlyAndFailOnWrongKinds)
{
    struct Case {
        const char* what;
        json wire;
        bool accepted;
        std::function<void(const json&)> check;
    };
    const Case cases[] = {
        {"header kind file",
         {{"kind", "file"}},
         true,
         [](const json& w) {
             SyncDataHeaderMessage m;
             m.deserialize(w);
             EXPECT_EQ(m.kind, SyncDataHeaderMessage::kKindFile);
         }},
        {"header kind in upper case is config",
         {{"kind", "FILE"}},
         true,
         [](const json& w) {
             SyncDataHeaderMessage m;
             m.deserialize(w);
             EXPECT_EQ(m.kind, SyncDataHeaderMessage::kKindConfig);
         }},
        {"header without chunk count is one chunk",
         {{"total_size", 5}},
         true,
         [](const json& w) {
             SyncDataHeaderMessage m;
             m.deserialize(w);
             EXPECT_EQ(m.total_chunks, 1U);
             EXPECT_EQ(m.total_size, 5U);
         }},
        {"header data type as a number fails", {{"data_type", 3}}, false, nullptr},
    };
    for (const Case& c : cases) {
        SyncDataHeaderMessage m;
        EXPECT_EQ(m.deserialize(c.wire), c.accepted) << c.what;
        if (c.check) {
            c.check(c.wire);
        }
    }

    SyncInitMessage init;
    ASSERT_TRUE(init.deserialize({{"data_types", {"timers", "colors"}}, {"target_station_id", "B"}}));
    EXPECT_EQ(init.data_types, (std::vector<SyncDataTypeE>{SyncDataTypeE::TIMERS, SyncDataTypeE::NONE}));
    EXPECT_EQ(init.target_station_id, stl::String("B"));
    EXPECT_FALSE(SyncInitMessage().deserialize({{"data_types", {"timers", 3}}}));
    EXPECT_FALSE(SyncInitMessage().deserialize({{"target_station_id", 5}}));

    SyncResultMessage result;
    ASSERT_TRUE(result.deserialize(
        {{"failed_files", "a.png"},
         {"data_type_results", {{{"data_type", "timers"}, {"success", true}}, {{"data_type", 1}}}}}));
    EXPECT_TRUE(result.failed_files.empty()) << "a list that is not an array is ignored";
    ASSERT_EQ(result.data_type_results.size(), 1U) << "the mistyped record is dropped";
    EXPECT_EQ(result.data_type_results[0].data_type, SyncDataTypeE::TIMERS);
    EXPECT_FALSE(SyncResultMessage().deserialize({{"failed_files", {"a.png", 2}}}));

    SyncDataChunkMessage chunk;
    EXPECT_FALSE(chunk.deserialize({{"chunk_index", "0"}}));
    EXPECT_TRUE(SyncCompleteMessage().deserialize(json::array())) << "not an object: nothing changes";
}

TEST(SyncSessionMessages, RoundTripKeepsEveryMember)
{
    SyncResultMessage sent;
    sent.station_id = "A";
    sent.success = true;
    sent.items_applied = 2;
    sent.files_applied = 3;
    sent.total_bytes_received = 1ULL << 40;
    SyncDataTypeResult kind;
    kind.data_type = SyncDataTypeE::DEVICE_CONFIG;
    kind.error = "Failed to apply config data";
    sent.data_type_results = {kind};
    sent.failed_files = {stl::String("x.mp4")};
    SyncResultMessage got;
    ASSERT_TRUE(got.deserialize(json::parse(sent.serialize().dump())));
    EXPECT_EQ(got.serialize(), sent.serialize());
}

}  // namespace
}  // namespace zarn::coordination
