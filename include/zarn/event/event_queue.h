// One-to-many event queue: a source hands a copy of each emitted event to every receiver it
// created; each receiver is a queue drained by its consumer at its own pace.
//
// Locking: the source's lock guards its kept events, its receiver list and every receiver's link
// back to it; a receiver's lock guards its queue and its link. Lock order: source, then receiver,
// everywhere. A receiver never holds its own lock while it takes the source's. Filters run under
// these locks and must neither emit to the same source nor touch the receiver. A receiver's push
// notification runs under them too and may take only a leaf lock of its consumer's.
#pragma once

#include "stl/functional.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/optional.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace stl::event {

// Queue modes: an event of mode 0 replaces an event of the same id still waiting in a queue;
// any other mode appends.
constexpr uint32_t kModeReplace = 0;
constexpr uint32_t kModeAppend = 1;
// Persistence: the source keeps the latest event of an id for receivers created later.
constexpr uint32_t kNotPersistent = 0;
constexpr uint32_t kPersistent = 1;

// Base of every event. The event classes set the fields in their constructors; they do not
// change while the event travels.
class EventBase {
public:
    EventBase() = default;
    EventBase(uint32_t eventId, uint32_t queueMode, uint32_t persistenceMode)
        : id(eventId), mode(queueMode), persistence(persistenceMode)
    {
    }
    virtual ~EventBase() = default;

    // A new heap copy of the concrete event.
    virtual UniquePtr<EventBase> clone() const = 0;

    uint32_t id = 0;            // kind of event: receivers coalesce and sources keep by it
    uint32_t mode = 0;          // queue mode (kModeReplace or another value)
    uint32_t persistence = 0;   // kPersistent: kept by the source for later receivers
    bool serializable = false;  // true for SerializableEventBase

protected:
    EventBase(const EventBase&) = default;
    EventBase& operator=(const EventBase&) = default;
};

// An event with a JSON form, which the local event server sends to its clients.
class SerializableEventBase : public EventBase {
public:
    SerializableEventBase() { serializable = true; }
    SerializableEventBase(uint32_t eventId, uint32_t queueMode, uint32_t persistenceMode)
        : EventBase(eventId, queueMode, persistenceMode)
    {
        serializable = true;
    }

    virtual nlohmann::json serialize() const = 0;

protected:
    SerializableEventBase(const SerializableEventBase&) = default;
    SerializableEventBase& operator=(const SerializableEventBase&) = default;
};

// Decides whether a receiver takes an event; an empty filter accepts every event.
using EventFilter = Function<bool(EventBase&)>;
// Tells a receiver's consumer that an event was queued, so that it can sleep until then.
using PushNotify = Function<void()>;

// Events owned by a queue, oldest first.
using EventList = std::deque<UniquePtr<EventBase>>;

namespace detail {

// A receiver's queue with the replace-by-id rule; shared by both flavours. Not locked: the
// owning receiver holds its lock around every call.
class EventQueue {
public:
    // Queues the event (coalescing by id for mode 0); false for a null event.
    bool push(UniquePtr<EventBase> event);
    // Takes the oldest event; empty when nothing is queued. After a drop (below) a waiting
    // replacing event that the drop passed over takes at most every second turn: when the
    // previous take gave one, the oldest appended event goes first.
    Optional<UniquePtr<EventBase>> take();
    bool empty() const { return m_events.empty(); }
    size_t size() const { return m_events.size(); }
    // Drops the oldest appended (mode other than 0) event, or the oldest one when every waiting
    // event replaces by id; false when nothing is queued.
    bool dropOldest();

private:
    EventList m_events;
    // The leading events that a drop has passed over (all of them replace by id). A bounded queue
    // under a flood keeps only its newest appended events, so a replacing event refreshed in its
    // place is older than all of them at every take and would win every turn, the appended events
    // all ageing out unseen; the two therefore take turns.
    size_t m_passed = 0;
    bool m_tookPassed = false;  // the previous take gave a passed-over event
};

// The latest persistent event of each id, in the order each id was first kept. Not locked.
class KeptEvents {
public:
    // Keeps a persistent event (replacing the kept one of its id in place); drops any other.
    void keep(UniquePtr<EventBase>&& event);
    const std::vector<UniquePtr<EventBase>>& events() const { return m_events; }
    void clear() { m_events.clear(); }

private:
    std::vector<UniquePtr<EventBase>> m_events;
};

}  // namespace detail

class EventReceiver;

class EventSource {
public:
    EventSource();
    virtual ~EventSource();

    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Hands a copy to every receiver (in creation order) and keeps the event when it is
    // persistent. False only for a null event.
    bool emit(UniquePtr<EventBase> event);
    // A new receiver linked to this source, already holding copies of the kept events (its filter
    // and the queue mode apply). The caller owns it; destroying it unlinks it.
    UniquePtr<EventReceiver> createReceiver(EventFilter filter = EventFilter());
    // Unlinks a receiver (called by the receiver's destructor).
    void releaseReceiver(EventReceiver* receiver);

    // The state behind a source. Receivers hold it weakly, so a receiver being destroyed on one
    // thread and its source on another never touch freed memory.
    struct Core;

private:
    // Keeps a persistent event; the source's lock is held.
    void _tryCopyEventToPersistentQueue(UniquePtr<EventBase>&& event);

    std::shared_ptr<Core> m_core;
};

class EventReceiver {
public:
    explicit EventReceiver(EventFilter filter = EventFilter());
    virtual ~EventReceiver();

    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;

    // True when the event was queued or replaced a waiting one; false when it was null or the
    // filter refused it.
    bool push(UniquePtr<EventBase> event);
    // The oldest queued event, or an empty optional at once when nothing is queued.
    Optional<UniquePtr<EventBase>> receive();
    // Called after every push that queued an event (or replaced a waiting one), with the
    // receiver's lock held; an empty function (the default) calls nothing.
    void setPushNotify(PushNotify notify);
    // Holds at most `maxEvents` events (0: no bound): a push beyond it drops the oldest appended
    // event, so a consumer that falls behind cannot grow the queue. The first drop is warned
    // about, and how many went once the consumer has emptied the queue again.
    void setCapacity(size_t maxEvents);

private:
    friend class EventSource;
    friend struct EventSource::Core;

    Mutex m_lock;
    detail::EventQueue m_queue;
    std::weak_ptr<EventSource::Core> m_source;  // empty once either side has unlinked
    EventFilter m_filter;
    PushNotify m_notify;
    size_t m_capacity = 0;
    size_t m_droppedSinceWarning = 0;  // drops since the queue last ran empty
};

}  // namespace stl::event
