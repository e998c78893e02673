// The RFID events: their common identity, their JSON forms and their copies.
#include "zarn/rfid/rfid_events.h"

#include <gtest/gtest.h>

#include "zarn/event/event_channel.h"

namespace zarn::rfid {
namespace {

TEST(RFIDEvents, EveryEventSharesIdAndModeSoANewerOneReplacesAWaitingOne)
{
    RFIDCardData card;
    card.uid.set(stl::String("C"));
    std::vector<stl::UniquePtr<RFIDEventBase>> events;
    events.emplace_back(new RFIDCardAddedEvent(card));
    events.emplace_back(new RFIDCardRemovedEvent());
    events.emplace_back(new RFIDCardDeletedEvent("C"));
    events.emplace_back(new RFIDCardAcceptedEvent("C", {}));
    events.emplace_back(new RFIDCardRejectedEvent("C", "expired"));
    events.emplace_back(new RFIDReaderStatusEvent(cp::InternalId(1), stl::driver::rfid::RFIDConnectionStateE::Online));
    events.emplace_back(new RFIDCardPendingEvent("C"));
    const uint32_t types[] = {1, 3, 4, 6, 7, 10, 11};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]->id, 100U);
        EXPECT_EQ(events[i]->mode, 0U);
        EXPECT_EQ(events[i]->persistence, 0U);
        EXPECT_TRUE(events[i]->serializable);
        EXPECT_EQ(events[i]->rfid_event_type, types[i]);
        EXPECT_EQ(rfidEventTypeOf(*events[i]), types[i]);
    }

    // The receiving queue keeps only the newest of them.
    stl::event::channel::EventSource source;
    stl::event::channel::EventReceiver receiver;
    source.subscribe(receiver);
    for (const auto& event : events) {
        source.emit(event->clone());
    }
    auto latest = receiver.receive();
    ASSERT_TRUE(latest.hasValue());
    EXPECT_EQ(rfidEventTypeOf(**latest), 11U);
    EXPECT_FALSE(receiver.receive().hasValue());
}

TEST(RFIDEvents, JsonFormsOfTheClientEventsAndTheBaseForm)
{
    struct Case {
        stl::UniquePtr<RFIDEventBase> event;
        nlohmann::json json;
    };
    Case cases[] = {
        {stl::UniquePtr<RFIDEventBase>(new RFIDCardAcceptedEvent("04AB", {cp::InternalId(3), cp::InternalId(9)})),
         {{"event", "rfid_card_accepted"}, {"uid", "04AB"}, {"cp_internal_ids", {3, 9}}}},
        {stl::UniquePtr<RFIDEventBase>(new RFIDCardAcceptedEvent("04AB", {})),
         {{"event", "rfid_card_accepted"}, {"uid", "04AB"}, {"cp_internal_ids", nlohmann::json::array()}}},
        {stl::UniquePtr<RFIDEventBase>(new RFIDCardRejectedEvent("04AB", "not_found")),
         {{"event", "rfid_card_rejected"}, {"uid", "04AB"}, {"reason", "not_found"}}},
        {stl::UniquePtr<RFIDEventBase>(new RFIDCardPendingEvent("04AB")),
         {{"event", "rfid_card_pending"}, {"uid", "04AB"}}},
        {stl::UniquePtr<RFIDEventBase>(
             new RFIDReaderStatusEvent(cp::InternalId(7), stl::driver::rfid::RFIDConnectionStateE::Online)),
         {{"event", "rfid_reader_status"}, {"reader_internal_id", 7}, {"connection_state", "online"}}},
        {stl::UniquePtr<RFIDEventBase>(
             new RFIDReaderStatusEvent(cp::InternalId(7), stl::driver::rfid::RFIDConnectionStateE::Offline)),
         {{"event", "rfid_reader_status"}, {"reader_internal_id", 7}, {"connection_state", "offline"}}},
        {stl::UniquePtr<RFIDEventBase>(new RFIDCardDeletedEvent("04AB")),
         {{"event", "rfid_event"}, {"rfid_event_type", 4}}},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.event->serialize(), c.json);
        // A copy says the same.
        const stl::UniquePtr<stl::event::EventBase> copy = c.event->clone();
        EXPECT_EQ(dynamic_cast<const RFIDEventBase&>(*copy).serialize(), c.json);
    }
}

TEST(RFIDEvents, CopiesCarryTheirOwnFields)
{
    RFIDCardData card;
    card.uid.set(stl::String("ADDED"));
    card.sync_version.set(42UL);
    const RFIDCardAddedEvent added(card);
    const auto copy = added.clone();
    const auto& addedCopy = dynamic_cast<const RFIDCardAddedEvent&>(*copy);
    EXPECT_EQ(addedCopy.card.uid.get(), "ADDED");
    EXPECT_EQ(addedCopy.card.sync_version.get(), 42UL);

    const RFIDCardDeletedEvent deleted("GONE");
    EXPECT_EQ(dynamic_cast<const RFIDCardDeletedEvent&>(*deleted.clone()).uid, "GONE");
}

}  // namespace
}  // namespace zarn::rfid
