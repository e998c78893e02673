#include "zarn/event/event_queue.h"

#include "fakes/test_events.h"
#include "support/log_capture.h"
#include "zarn/event/event_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using stl::event::EventBase;
using stl::event::EventReceiver;
using stl::event::EventSource;
using stl::event::kModeAppend;
using stl::event::kModeReplace;
using stl::event::kPersistent;
using zarn::test::drain;
using zarn::test::event;
using zarn::test::Seen;

namespace {

struct Push {
    uint32_t id;
    uint32_t mode;
    long payload;
};

struct QueueRow {
    const char* what;
    std::vector<Push> pushes;
    std::vector<Seen> received;
};

const std::vector<QueueRow>& queueRows()
{
    static const std::vector<QueueRow> rows = {
        {"mode 0 coalesces in the place of the first event",
         {{1, kModeReplace, 10}, {2, kModeAppend, 20}, {1, kModeReplace, 11}},
         {{1, 11}, {2, 20}}},
        {"mode 1 appends every event", {{1, kModeAppend, 10}, {1, kModeAppend, 11}}, {{1, 10}, {1, 11}}},
        {"mode 0 replaces the first waiting event and removes the later ones",
         {{1, kModeAppend, 10},
          {2, kModeAppend, 20},
          {1, kModeAppend, 11},
          {3, kModeAppend, 30},
          {1, kModeReplace, 12}},
         {{1, 12}, {2, 20}, {3, 30}}},
        {"mode 0 without a waiting event of its id appends",
         {{1, kModeReplace, 10}, {2, kModeReplace, 20}},
         {{1, 10}, {2, 20}}},
        {"an appending event after a coalescing one of the same id appends",
         {{1, kModeReplace, 10}, {1, kModeAppend, 11}},
         {{1, 10}, {1, 11}}},
        {"any mode other than 0 appends", {{1, 7, 10}, {1, 7, 11}}, {{1, 10}, {1, 11}}},
    };
    return rows;
}

}  // namespace

TEST(EventReceiver, QueueModeDecidesBetweenReplaceAndAppend)
{
    for (const QueueRow& row : queueRows()) {
        EventReceiver receiver;
        stl::event::channel::EventReceiver channelReceiver;
        for (const Push& push : row.pushes) {
            EXPECT_TRUE(receiver.push(event(push.id, push.mode, push.payload))) << row.what;
            EXPECT_TRUE(channelReceiver.push(event(push.id, push.mode, push.payload))) << row.what;
        }
        EXPECT_EQ(drain(receiver), row.received) << row.what;
        EXPECT_EQ(drain(channelReceiver), row.received) << row.what << " (channel receiver)";
    }
}

TEST(EventReceiver, BoundedQueueDropsTheOldestAppendedEvent)
{
    struct Row {
        const char* what;
        std::vector<Push> pushes;
        std::vector<Seen> received;
        size_t warnings;
        size_t droppedSummaries = 0;  // "2 events were dropped ..." once the queue ran empty
    };
    const std::vector<Row> rows = {
        {"within the bound nothing is dropped", {{1, kModeAppend, 10}, {1, kModeAppend, 11}}, {{1, 10}, {1, 11}}, 0},
        {"the oldest appended event goes, a waiting status event stays",
         {{2, kModeReplace, 20}, {1, kModeAppend, 10}, {1, kModeAppend, 11}, {1, kModeAppend, 12}},
         {{2, 20}, {1, 11}, {1, 12}},
         1},
        {"a replacing push at the bound drops nothing",
         {{2, kModeReplace, 20}, {1, kModeAppend, 10}, {1, kModeAppend, 11}, {2, kModeReplace, 21}},
         {{2, 21}, {1, 10}, {1, 11}},
         0},
        {"only status events: the oldest goes",
         {{2, kModeReplace, 20}, {3, kModeReplace, 30}, {4, kModeReplace, 40}, {5, kModeReplace, 50}},
         {{3, 30}, {4, 40}, {5, 50}},
         1},
        {"a status event that a drop passed over is refreshed in its place",
         {{2, kModeReplace, 20},
          {1, kModeAppend, 10},
          {1, kModeAppend, 11},
          {1, kModeAppend, 12},
          {2, kModeReplace, 21}},
         {{2, 21}, {1, 11}, {1, 12}},
         1},
        {"status events passed over take turns with the appended ones",
         {{2, kModeReplace, 20}, {3, kModeReplace, 30}, {1, kModeAppend, 10}, {1, kModeAppend, 11}},
         {{2, 20}, {1, 11}, {3, 30}},
         1},
        {"without a drop status events keep their order ahead",
         {{2, kModeReplace, 20}, {3, kModeReplace, 30}, {1, kModeAppend, 10}},
         {{2, 20}, {3, 30}, {1, 10}},
         0},
        {"a flood is warned about once, and the drops are counted when the queue runs empty",
         {{1, kModeAppend, 10}, {1, kModeAppend, 11}, {1, kModeAppend, 12}, {1, kModeAppend, 13}, {1, kModeAppend, 14}},
         {{1, 12}, {1, 13}, {1, 14}},
         1,
         1},
    };
    for (const Row& row : rows) {
        zarn::test::LogCapture log;
        EventReceiver receiver;
        receiver.setCapacity(3);
        for (const Push& push : row.pushes) {
            EXPECT_TRUE(receiver.push(event(push.id, push.mode, push.payload))) << row.what;
        }
        EXPECT_EQ(drain(receiver), row.received) << row.what;
        EXPECT_EQ(log.count("warning", "Event queue full (3 events), oldest event dropped"), row.warnings) << row.what;
        EXPECT_EQ(log.count("warning", "2 events were dropped while the consumer was behind"), row.droppedSummaries)
            << row.what;
    }
}

// The local event server's load under a flood: producers far faster than the consumer, which
// takes one event per cycle, appending events and a status event refreshed several times per
// cycle. The queue stays bounded and both kinds keep reaching the consumer.
TEST(EventReceiver, BoundedQueueUnderAFloodStarvesNeitherKind)
{
    constexpr size_t kCapacity = 64;
    constexpr uint32_t kStatusId = 40;
    zarn::test::LogCapture log;
    EventReceiver receiver;
    receiver.setCapacity(kCapacity);
    size_t appended = 0;
    size_t status = 0;
    long next = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        // Between two takes: 150 appended events, a status refresh after every tenth.
        for (int n = 0; n < 150; ++n) {
            EXPECT_TRUE(receiver.push(event(1, kModeAppend, next++)));
            if (n % 10 == 0) {
                EXPECT_TRUE(receiver.push(event(kStatusId, kModeReplace, next++)));
            }
        }
        auto taken = receiver.receive();
        ASSERT_TRUE(taken.hasValue());
        ++((*taken)->id == kStatusId ? status : appended);
    }
    EXPECT_GT(appended, 50U);
    EXPECT_GT(status, 50U);
    size_t left = 0;
    while (receiver.receive().hasValue()) {
        ++left;
    }
    EXPECT_LE(left, kCapacity);
    EXPECT_EQ(log.count("warning", "Event queue full (64 events), oldest event dropped"), 1U);
}

TEST(EventReceiver, CoalescingIsLoggedStepByStep)
{
    EventReceiver receiver;
    receiver.push(event(4, kModeAppend, 1));
    receiver.push(event(4, kModeAppend, 2));
    zarn::test::LogCapture log;
    receiver.push(event(4, kModeReplace, 3));
    EXPECT_TRUE(log.contains("debug", "Pushing event with ID: 4"));
    EXPECT_TRUE(log.contains("debug", "Overriding existing event with ID: 4"));
    EXPECT_TRUE(log.contains("debug", "Removing existing event with ID: 4"));
    EXPECT_TRUE(log.contains("debug", "Event with ID: 4 was overridden, not adding to queue"));
    EXPECT_FALSE(log.contains("debug", "Adding new event"));
    log.clear();
    drain(receiver);
    EXPECT_TRUE(log.contains("debug", "Received event with ID: 4"));
}

TEST(EventReceiver, RefusesNullAndFilteredEvents)
{
    EventReceiver receiver([](EventBase& e) { return e.id != 13; });
    zarn::test::LogCapture log;
    EXPECT_FALSE(receiver.push(stl::UniquePtr<EventBase>()));
    EXPECT_TRUE(log.contains("warning", "Cannot push null event"));
    EXPECT_FALSE(receiver.push(event(13, kModeAppend, 1)));
    EXPECT_TRUE(log.contains("debug", "Event filtered out by receiver filter"));
    EXPECT_TRUE(receiver.push(event(14, kModeAppend, 2)));
    EXPECT_EQ(drain(receiver), (std::vector<Seen>{{14, 2}}));
}

TEST(EventReceiver, PushNotificationFollowsEveryQueuedEventAndNothingElse)
{
    EventReceiver receiver([](EventBase& e) { return e.id != 13; });
    int notified = 0;
    receiver.setPushNotify([&] { ++notified; });
    struct Row {
        const char* what;
        stl::UniquePtr<EventBase> pushed;
        int notifiedAfter;
    };
    Row rows[] = {
        {"a null event is refused", stl::UniquePtr<EventBase>(), 0},
        {"a filtered event is refused", event(13, kModeAppend, 1), 0},
        {"an appended event is queued", event(14, kModeReplace, 2), 1},
        {"an event replacing a waiting one is queued", event(14, kModeReplace, 3), 2},
    };
    for (Row& row : rows) {
        receiver.push(std::move(row.pushed));
        EXPECT_EQ(notified, row.notifiedAfter) << row.what;
    }
    EXPECT_EQ(drain(receiver), (std::vector<Seen>{{14, 3}}));

    EventSource source;
    auto linked = source.createReceiver();
    bool woken = false;
    linked->setPushNotify([&] { woken = true; });
    source.emit(event(1, kModeAppend, 1));
    EXPECT_TRUE(woken) << "an emitted event notifies the receiver's consumer";
}

TEST(EventReceiver, ReceiveOnAnEmptyQueueGivesNothing)
{
    EventReceiver receiver;
    EXPECT_FALSE(receiver.receive().hasValue());
    receiver.push(event(1, kModeAppend, 1));
    EXPECT_TRUE(receiver.receive().hasValue());
    EXPECT_FALSE(receiver.receive().hasValue());
}

TEST(EventSource, NullEventIsRefusedAndChangesNothing)
{
    EventSource source;
    auto receiver = source.createReceiver();
    zarn::test::LogCapture log;
    EXPECT_FALSE(source.emit(stl::UniquePtr<EventBase>()));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning|Cannot emit null event"}));
    EXPECT_FALSE(receiver->receive().hasValue());
}

TEST(EventSource, EveryReceiverGetsACopyOfItsOwn)
{
    EventSource source;
    auto first = source.createReceiver();
    auto second = source.createReceiver();
    zarn::test::LogCapture log;
    EXPECT_TRUE(source.emit(event(3, kModeAppend, 33)));
    EXPECT_TRUE(log.contains("info", "Emitting event: 3"));
    auto a = first->receive();
    auto b = second->receive();
    ASSERT_TRUE(a.hasValue());
    ASSERT_TRUE(b.hasValue());
    EXPECT_NE(a->get(), b->get());
    EXPECT_EQ(zarn::test::seen(**a), (Seen{3, 33}));
    EXPECT_EQ(zarn::test::seen(**b), (Seen{3, 33}));
}

TEST(EventSource, WithoutReceiversTheEventIsStillKeptWhenPersistent)
{
    EventSource source;
    zarn::test::LogCapture log;
    EXPECT_TRUE(source.emit(event(40, kModeReplace, 1, kPersistent)));
    EXPECT_TRUE(log.contains("warning", "No receivers registered, event will not be processed"));
    EXPECT_TRUE(log.contains("error", "No receiver processed the event, it will not be stored"));
    EXPECT_TRUE(source.emit(event(41, kModeReplace, 2)));  // not persistent: dropped

    auto receiver = source.createReceiver();
    EXPECT_EQ(drain(*receiver), (std::vector<Seen>{{40, 1}}));
}

TEST(EventSource, LaterReceiverStartsWithTheLatestKeptEventOfEachId)
{
    EventSource source;
    auto early = source.createReceiver();
    source.emit(event(5, kModeAppend, 1, kPersistent));
    source.emit(event(6, kModeAppend, 2, kPersistent));
    source.emit(event(7, kModeAppend, 3));
    source.emit(event(5, kModeAppend, 4, kPersistent));

    auto late = source.createReceiver();
    source.emit(event(8, kModeAppend, 5));
    // Id 5 keeps the place where it was first kept, with its latest event.
    EXPECT_EQ(drain(*late), (std::vector<Seen>{{5, 4}, {6, 2}, {8, 5}}));
    EXPECT_EQ(drain(*early), (std::vector<Seen>{{5, 1}, {6, 2}, {7, 3}, {5, 4}, {8, 5}}));
}

TEST(EventSource, KeptEventsPassTheNewReceiversFilter)
{
    EventSource source;
    source.emit(event(5, kModeAppend, 1, kPersistent));
    source.emit(event(6, kModeAppend, 2, kPersistent));
    auto receiver = source.createReceiver([](EventBase& e) { return e.id == 6; });
    EXPECT_EQ(drain(*receiver), (std::vector<Seen>{{6, 2}}));
}

TEST(EventSource, EventThatEveryReceiverRejectsIsReportedButEmitSucceeds)
{
    EventSource source;
    auto picky = source.createReceiver([](EventBase& e) { return e.id == 1; });
    zarn::test::LogCapture log;
    EXPECT_TRUE(source.emit(event(2, kModeAppend, 1)));
    EXPECT_TRUE(log.contains("error", "No receiver processed the event, it will not be stored"));
    EXPECT_FALSE(log.contains("warning", "No receivers registered"));
    EXPECT_FALSE(picky->receive().hasValue());
}

TEST(EventSource, DestroyedReceiverIsUnlinked)
{
    EventSource source;
    auto staying = source.createReceiver();
    {
        auto leaving = source.createReceiver();
        source.emit(event(1, kModeAppend, 1));
    }
    zarn::test::LogCapture log;
    source.emit(event(1, kModeAppend, 2));
    EXPECT_FALSE(log.contains("warning", "No receivers registered"));
    EXPECT_EQ(drain(*staying), (std::vector<Seen>{{1, 1}, {1, 2}}));

    staying.reset();
    log.clear();
    source.emit(event(1, kModeAppend, 3));
    EXPECT_TRUE(log.contains("warning", "No receivers registered, event will not be processed"));
}

TEST(EventSource, ReceiversOutliveTheirSource)
{
    auto source = std::make_unique<EventSource>();
    auto receiver = source->createReceiver();
    source->emit(event(1, kModeAppend, 1));
    source->emit(event(2, kModeAppend, 2));
    source.reset();
    EXPECT_EQ(drain(*receiver), (std::vector<Seen>{{1, 1}, {2, 2}}));
    EXPECT_TRUE(receiver->push(event(3, kModeAppend, 3)));
    receiver.reset();  // must not reach the destroyed source
}

TEST(EventSource, ReleaseTouchesOnlyItsOwnReceivers)
{
    EventSource mine;
    EventSource other;
    auto receiver = mine.createReceiver();
    zarn::test::LogCapture log;
    mine.releaseReceiver(nullptr);
    EXPECT_TRUE(log.contains("warning", "Cannot destroy null receiver"));

    // Another source cannot unlink it: it stays on its own source.
    other.releaseReceiver(receiver.get());
    mine.emit(event(1, kModeAppend, 1));
    EXPECT_EQ(drain(*receiver), (std::vector<Seen>{{1, 1}}));

    mine.releaseReceiver(receiver.get());
    log.clear();
    mine.emit(event(1, kModeAppend, 2));
    EXPECT_TRUE(log.contains("warning", "No receivers registered"));
    EXPECT_FALSE(receiver->receive().hasValue());
}

TEST(EventBase, SerializableEventsCarryTheirFlagAndJson)
{
    const zarn::test::TestJsonEvent json(5);
    EXPECT_TRUE(json.serializable);
    EXPECT_EQ(json.serialize().dump(), R"({"event":"test","payload":5})");
    auto copy = json.clone();
    EXPECT_TRUE(copy->serializable);
    EXPECT_EQ(copy->id, 7u);

    const zarn::test::TestEvent plain(1, kModeAppend, 0, 1);
    EXPECT_FALSE(plain.serializable);
}
