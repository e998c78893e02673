// Many-to-many event channels: a receiver is built by its owner and subscribed to any number of
// sources, each subscription with its own filter held by the source.
//
// Locking: a source's lock guards its kept events, its subscriptions and, for each subscribed
// receiver, that receiver's entry for this source; a receiver's lock guards its queue and its set
// of sources. Lock order: source, then receiver, everywhere. A receiver never holds its own lock
// while it takes a source's. Filters run under the source's lock and must neither emit to the
// same source nor touch the receiver.
#pragma once

#include "zarn/event/event_queue.h"

#include <map>
#include <memory>

namespace stl::event::channel {

class EventReceiver;

class EventSource {
public:
    EventSource();
    virtual ~EventSource();

    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Subscribes a receiver with its filter (empty accepts every event) and hands it copies of
    // the kept events that the filter accepts. False (logged) when it is already subscribed.
    bool subscribe(EventReceiver& receiver, EventFilter filter = EventFilter());
    // Hands a copy to every subscriber whose filter accepts the event and keeps the event when
    // it is persistent. False only for a null event.
    bool emit(UniquePtr<EventBase> event);
    // Ends a receiver's subscription (called by the receiver's destructor).
    void releaseReceiver(EventReceiver* receiver);

    // The state behind a source; receivers hold it weakly (see the one-to-many source).
    struct Core;

private:
    // Keeps a persistent event; the source's lock is held.
    void _tryCopyEventToPersistentQueue(UniquePtr<EventBase>&& event);

    std::shared_ptr<Core> m_core;
};

class EventReceiver {
public:
    EventReceiver();
    virtual ~EventReceiver();

    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;

    // True when the event was queued or replaced a waiting one; false for a null event.
    bool push(UniquePtr<EventBase> event);
    // The oldest queued event, or an empty optional at once when nothing is queued.
    Optional<UniquePtr<EventBase>> receive();

private:
    friend class EventSource;
    friend struct EventSource::Core;

    Mutex m_lock;
    detail::EventQueue m_queue;
    // The sources it is subscribed to, keyed by their state's address (identity only).
    std::map<const EventSource::Core*, std::weak_ptr<EventSource::Core>> m_sources;
};

}  // namespace stl::event::channel
