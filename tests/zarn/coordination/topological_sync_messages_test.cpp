// The topological sync request and data messages: only the payload of the message's own kind is
// written and read, nested payload objects stop at their first mistyped member without failing
// the message, and list elements fall back to the records' defaults.
#include <gtest/gtest.h>

#include "zarn/coordination/topological_sync_messages.h"

namespace zarn::coordination {
namespace {

using nlohmann::json;

const char* const kPayloadKeys[] = {"rfid_cards", "led_config", "timers", "device_config", "display_content"};

TEST(TopologicalSyncMessagesTest, OnlyTheOwnKindsPayloadIsWritten)
{
    const struct {
        SyncDataTypeE kind;
        const char* key;  // null: no payload
    } cases[] = {
        {SyncDataTypeE::NONE, nullptr},
        {SyncDataTypeE::RFID_CARDS, "rfid_cards"},
        {SyncDataTypeE::LED_COLORS, "led_config"},
        {SyncDataTypeE::TIMERS, "timers"},
        {SyncDataTypeE::DEVICE_CONFIG, "device_config"},
        {SyncDataTypeE::DISPLAY_CONTENT, "display_content"},
        {SyncDataTypeE::ALL, nullptr},
        {static_cast<SyncDataTypeE>(6), nullptr},
    };
    for (const auto& c : cases) {
        TopologicalSyncDataMessage message;
        message.data_type = c.kind;
        const json wire = message.serialize();
        EXPECT_EQ(wire.at("type"), "TOPOLOGICAL_SYNC_DATA");
        EXPECT_EQ(wire.at("total_chunks"), 1);
        EXPECT_EQ(wire.at("is_last_chunk"), true);
        for (const char* key : kPayloadKeys) {
            const bool expected = c.key != nullptr && std::string(c.key) == key;
            EXPECT_EQ(wire.contains(key), expected) << static_cast<int>(c.kind) << " " << key;
        }
    }
}

TEST(TopologicalSyncMessagesTest, RoundTripOfEveryKind)
{
    TopologicalSyncDataMessage cards;
    cards.data_type = SyncDataTypeE::RFID_CARDS;
    cards.sync_version = 1766800000123ULL;
    cards.is_full_sync = true;
    cards.rfid_cards.push_back({stl::String("04AA"), stl::String("Ann"), 5, UINT64_MAX, false, true});
    TopologicalSyncDataMessage cardsBack;
    ASSERT_TRUE(cardsBack.deserialize(cards.serialize()));
    ASSERT_EQ(cardsBack.rfid_cards.size(), 1U);
    EXPECT_EQ(cardsBack.rfid_cards[0].uid, stl::String("04AA"));
    EXPECT_EQ(cardsBack.rfid_cards[0].expire_at, UINT64_MAX);
    EXPECT_FALSE(cardsBack.rfid_cards[0].active);
    EXPECT_TRUE(cardsBack.rfid_cards[0].expires);
    EXPECT_EQ(cardsBack.sync_version, 1766800000123ULL);
    EXPECT_TRUE(cardsBack.is_full_sync);

    TopologicalSyncDataMessage led;
    led.data_type = SyncDataTypeE::LED_COLORS;
    led.led_config.colors.push_back({stl::String("charging"), 0, 255, 7});
    TopologicalSyncDataMessage ledBack;
    ASSERT_TRUE(ledBack.deserialize(led.serialize()));
    ASSERT_EQ(ledBack.led_config.colors.size(), 1U);
    EXPECT_EQ(ledBack.led_config.colors[0].g, 255);
    EXPECT_EQ(ledBack.led_config.brightness_max, 100);
    EXPECT_FALSE(ledBack.led_config.brightness_auto);

    TopologicalSyncDataMessage timers;
    timers.data_type = SyncDataTypeE::TIMERS;
    timers.timers.push_back({9, 23, 59, 0, 1, 0x7F, false});
    TopologicalSyncDataMessage timersBack;
    ASSERT_TRUE(timersBack.deserialize(timers.serialize()));
    ASSERT_EQ(timersBack.timers.size(), 1U);
    EXPECT_EQ(timersBack.timers[0].day_of_week, 0x7F);
    EXPECT_EQ(timersBack.timers[0].start_minute, 59U);
    EXPECT_FALSE(timersBack.timers[0].enable);

    TopologicalSyncDataMessage display;
    display.data_type = SyncDataTypeE::DISPLAY_CONTENT;
    display.display_content.items.push_back({stl::String("a.png"), stl::String("image/png"), {}, 65536, {}});
    display.display_content.display_time_sec = 3;
    TopologicalSyncDataMessage displayBack;
    ASSERT_TRUE(displayBack.deserialize(display.serialize()));
    ASSERT_EQ(displayBack.display_content.items.size(), 1U);
    EXPECT_EQ(displayBack.display_content.items[0].size, 65536U);
    EXPECT_EQ(displayBack.display_content.display_time_sec, 3U);
}

TEST(TopologicalSyncMessagesTest, ReadingFollowsTheDataKind)
{
    // No "data_type": kind 0, no payload read even when one is there.
    TopologicalSyncDataMessage untyped;
    ASSERT_TRUE(
        untyped.deserialize(json{{"type", "TOPOLOGICAL_SYNC_DATA"}, {"rfid_cards", json::array({{{"uid", "X"}}})}}));
    EXPECT_EQ(untyped.data_type, SyncDataTypeE::NONE);
    EXPECT_TRUE(untyped.rfid_cards.empty());

    // Kind 1 ignores timers; an element without "active" is an active card that does not expire;
    // a mistyped element is dropped.
    TopologicalSyncDataMessage cards;
    ASSERT_TRUE(cards.deserialize(json{{"data_type", "rfid_cards"},
                                       {"rfid_cards", json::array({{{"uid", "A"}}, {{"uid", 5}}})},
                                       {"timers", json::array({json::object()})}}));
    ASSERT_EQ(cards.rfid_cards.size(), 1U);
    EXPECT_TRUE(cards.rfid_cards[0].active);
    EXPECT_FALSE(cards.rfid_cards[0].expires);
    EXPECT_TRUE(cards.timers.empty());

    TopologicalSyncDataMessage timers;
    ASSERT_TRUE(timers.deserialize(json{{"data_type", "timers"}, {"timers", json::array({{{"id", 2}}})}}));
    ASSERT_EQ(timers.timers.size(), 1U);
    EXPECT_TRUE(timers.timers[0].enable);

    // A mistyped member of a nested object ends that object only.
    TopologicalSyncDataMessage device;
    ASSERT_TRUE(device.deserialize(json{
        {"data_type", "device_config"},
        {"device_config",
         {{"auto_authorize", true}, {"charging_strategy", "eco"}, {"phase_count", "1"}, {"grid_frequency", 60}}}}));
    EXPECT_TRUE(device.device_config.auto_authorize);
    EXPECT_EQ(device.device_config.charging_strategy, stl::String("eco"));
    EXPECT_EQ(device.device_config.phase_count, 3U);
    EXPECT_EQ(device.device_config.grid_frequency, 50U);
    EXPECT_EQ(device.device_config.grid_voltage, 230U);

    // A mistyped member of the message itself fails it.
    for (const json& bad :
         {json{{"data_type", 1}}, json{{"sync_version", "2"}}, json{{"is_full_sync", 1}}, json{{"sync_version", -1}}}) {
        TopologicalSyncDataMessage message;
        EXPECT_FALSE(message.deserialize(bad)) << bad.dump();
    }
}

TEST(TopologicalSyncMessagesTest, RequestKeepsItsKindsAsAsked)
{
    TopologicalSyncRequestMessage all;
    ASSERT_TRUE(all.deserialize(json{{"requested_types", {"all"}}}));
    EXPECT_EQ(all.requested_types, std::vector<SyncDataTypeE>{SyncDataTypeE::ALL});

    TopologicalSyncRequestMessage mixed;
    ASSERT_TRUE(
        mixed.deserialize(json{{"requested_types", {"timers", "colors", "timers"}}, {"request_full_sync", true}}));
    EXPECT_EQ(mixed.requested_types,
              (std::vector<SyncDataTypeE>{SyncDataTypeE::TIMERS, SyncDataTypeE::NONE, SyncDataTypeE::TIMERS}));
    EXPECT_TRUE(mixed.request_full_sync);

    TopologicalSyncRequestMessage numbered;
    EXPECT_FALSE(numbered.deserialize(json{{"requested_types", {"timers", 3}}}));

    TopologicalSyncRequestMessage sent;
    sent.requested_types = {SyncDataTypeE::RFID_CARDS, SyncDataTypeE::ALL};
    const json wire = sent.serialize();
    EXPECT_EQ(wire.at("requested_types"), json({"rfid_cards", "all"}));
    EXPECT_EQ(wire.at("request_full_sync"), false);
}

}  // namespace
}  // namespace zarn::coordination
