#include "zarn/event/event_channel.h"

#include "fakes/test_events.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using stl::event::EventBase;
using stl::event::kModeAppend;
using stl::event::kPersistent;
using stl::event::channel::EventReceiver;
using stl::event::channel::EventSource;
using zarn::test::drain;
using zarn::test::event;
using zarn::test::Seen;

TEST(EventChannel, SecondSubscriptionToOneSourceIsRefused)
{
    EventSource source;
    EventReceiver receiver;
    EXPECT_TRUE(source.subscribe(receiver, [](EventBase& e) { return e.id == 1; }));
    zarn::test::LogCapture log;
    EXPECT_FALSE(source.subscribe(receiver));
    EXPECT_TRUE(log.contains("warning", "Receiver already subscribed to this source"));

    // The first subscription, with its filter, stays.
    source.emit(event(1, kModeAppend, 1));
    source.emit(event(2, kModeAppend, 2));
    EXPECT_EQ(drain(receiver), (std::vector<Seen>{{1, 1}}));
}

TEST(EventChannel, ReceiverGetsTheEventsOfEverySourceUntilDestroyed)
{
    EventSource first;
    EventSource second;
    {
        EventReceiver receiver;
        ASSERT_TRUE(first.subscribe(receiver));
        ASSERT_TRUE(second.subscribe(receiver));
        first.emit(event(1, kModeAppend, 1));
        second.emit(event(2, kModeAppend, 2));
        EXPECT_EQ(drain(receiver), (std::vector<Seen>{{1, 1}, {2, 2}}));
    }
    zarn::test::LogCapture log;
    first.emit(event(1, kModeAppend, 3));
    second.emit(event(2, kModeAppend, 4));
    EXPECT_EQ(log.count("warning", "No receivers registered, event will not be processed"), 2u);
}

TEST(EventChannel, EachSubscriptionHasItsOwnFilter)
{
    EventSource buttons;
    EventSource cards;
    EventReceiver receiver;
    ASSERT_TRUE(buttons.subscribe(receiver, [](EventBase& e) { return e.id == 1; }));
    ASSERT_TRUE(cards.subscribe(receiver));
    zarn::test::LogCapture log;
    EXPECT_TRUE(buttons.emit(event(2, kModeAppend, 1)));
    EXPECT_TRUE(log.contains("debug", "Event filtered out by receiver filter, not pushing"));
    EXPECT_TRUE(log.contains("error", "No receiver processed the event, it will not be stored"));
    EXPECT_TRUE(cards.emit(event(2, kModeAppend, 2)));
    EXPECT_TRUE(buttons.emit(event(1, kModeAppend, 3)));
    EXPECT_EQ(drain(receiver), (std::vector<Seen>{{2, 2}, {1, 3}}));
}

TEST(EventChannel, FilterSeesTheEmittedEventItself)
{
    EventSource source;
    EventReceiver receiver;
    const EventBase* filtered = nullptr;
    ASSERT_TRUE(source.subscribe(receiver, [&filtered](EventBase& e) {
        filtered = &e;
        return true;
    }));
    auto emitted = event(1, kModeAppend, 1);
    const EventBase* original = emitted.get();
    source.emit(std::move(emitted));
    EXPECT_EQ(filtered, original);
    auto received = receiver.receive();
    ASSERT_TRUE(received.hasValue());
    EXPECT_NE(received->get(), original);  // the receiver holds a copy
}

TEST(EventChannel, NewSubscriberStartsWithTheKeptEventsItsFilterAccepts)
{
    EventSource source;
    source.emit(event(5, kModeAppend, 1, kPersistent));
    source.emit(event(6, kModeAppend, 2, kPersistent));
    source.emit(event(5, kModeAppend, 3, kPersistent));
    source.emit(event(7, kModeAppend, 4));
    EventReceiver all;
    EventReceiver onlyFive;
    ASSERT_TRUE(source.subscribe(all));
    ASSERT_TRUE(source.subscribe(onlyFive, [](EventBase& e) { return e.id == 5; }));
    EXPECT_EQ(drain(all), (std::vector<Seen>{{5, 3}, {6, 2}}));
    EXPECT_EQ(drain(onlyFive), (std::vector<Seen>{{5, 3}}));
}

TEST(EventChannel, DestroyedSourceLeavesItsReceiversUsable)
{
    EventReceiver receiver;
    {
        EventSource source;
        ASSERT_TRUE(source.subscribe(receiver));
        source.emit(event(1, kModeAppend, 1));
    }
    EXPECT_EQ(drain(receiver), (std::vector<Seen>{{1, 1}}));

    EventSource next;
    EXPECT_TRUE(next.subscribe(receiver));
    next.emit(event(2, kModeAppend, 2));
    EXPECT_EQ(drain(receiver), (std::vector<Seen>{{2, 2}}));
}

TEST(EventChannel, ReleasedReceiverGetsNothingMore)
{
    EventSource source;
    EventReceiver receiver;
    ASSERT_TRUE(source.subscribe(receiver));
    zarn::test::LogCapture log;
    source.releaseReceiver(nullptr);
    EXPECT_TRUE(log.contains("warning", "Cannot destroy null receiver"));
    source.releaseReceiver(&receiver);
    source.emit(event(1, kModeAppend, 1));
    EXPECT_FALSE(receiver.receive().hasValue());
    // Released, it may subscribe again.
    EXPECT_TRUE(source.subscribe(receiver));
}

TEST(EventChannel, NullEventIsRefused)
{
    EventSource source;
    EventReceiver receiver;
    ASSERT_TRUE(source.subscribe(receiver));
    zarn::test::LogCapture log;
    EXPECT_FALSE(source.emit(stl::UniquePtr<EventBase>()));
    EXPECT_TRUE(log.contains("warning", "Cannot emit null event"));
    EXPECT_FALSE(receiver.push(stl::UniquePtr<EventBase>()));
    EXPECT_FALSE(receiver.receive().hasValue());
}
