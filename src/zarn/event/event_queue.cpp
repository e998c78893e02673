#include "zarn/event/event_queue.h"

#include "log/logging.h"

#include <algorithm>
#include <cstddef>

namespace stl::event {

namespace detail {

bool EventQueue::push(UniquePtr<EventBase> event)
{
    if (!event) {
        LOG_WARN("Cannot push null event");
        return false;
    }
    const uint32_t id = event->id;
    LOG_DEBUG("Pushing event with ID: {}", id);
    if (event->mode == kModeReplace) {
        // The first waiting event of this id is replaced in its place; later ones are dropped,
        // so the consumer sees the newest state where it would have seen the oldest.
        bool replaced = false;
        for (size_t at = 0; at < m_events.size();) {
            if (m_events[at]->id != id) {
                ++at;
            } else if (!replaced) {
                LOG_DEBUG("Overriding existing event with ID: {}", id);
                m_events[at] = std::move(event);
                replaced = true;
                ++at;
            } else {
                LOG_DEBUG("Removing existing event with ID: {}", id);
                m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(at));
                if (at < m_passed) {
                    --m_passed;
                }
            }
        }
        if (replaced) {
            LOG_DEBUG("Event with ID: {} was overridden, not adding to queue", id);
            return true;
        }
    }
    LOG_DEBUG("Adding new event with ID: {}", id);
    m_events.push_back(std::move(event));
    return true;
}

Optional<UniquePtr<EventBase>> EventQueue::take()
{
    if (m_events.empty()) {
        return Optional<UniquePtr<EventBase>>();
    }
    size_t at = 0;
    const bool headPassed = m_passed > 0;
    if (headPassed && m_tookPassed) {
        const auto appended =
            std::find_if(m_events.begin() + static_cast<std::ptrdiff_t>(m_passed), m_events.end(),
                         [](const UniquePtr<EventBase>& queued) { return queued->mode != kModeReplace; });
        if (appended != m_events.end()) {
            at = static_cast<size_t>(appended - m_events.begin());
        }
    }
    Optional<UniquePtr<EventBase>> event(std::move(m_events[at]));
    m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(at));
    if (at == 0) {
        m_tookPassed = headPassed;
        if (headPassed) {
            --m_passed;
        }
    } else {
        m_tookPassed = false;
    }
    LOG_DEBUG("Received event with ID: {}", (*event)->id);
    return event;
}

bool EventQueue::dropOldest()
{
    if (m_events.empty()) {
        return false;
    }
    auto oldest = std::find_if(m_events.begin(), m_events.end(),
                               [](const UniquePtr<EventBase>& queued) { return queued->mode != kModeReplace; });
    if (oldest == m_events.end()) {
        m_events.pop_front();
        if (m_passed > 0) {
            --m_passed;
        }
        return true;
    }
    // Everything ahead of the oldest appended event replaces by id: all of it is passed over.
    m_passed = static_cast<size_t>(oldest - m_events.begin());
    m_events.erase(oldest);
    return true;
}

void KeptEvents::keep(UniquePtr<EventBase>&& event)
{
    if (!event) {
        LOG_WARN("Event is null, cannot copy to persistent queue");
        return;
    }
    if (event->persistence != kPersistent) {
        return;
    }
    const uint32_t id = event->id;
    auto it = std::find_if(m_events.begin(), m_events.end(),
                           [id](const UniquePtr<EventBase>& kept) { return kept->id == id; });
    if (it != m_events.end()) {
        *it = std::move(event);
    } else {
        m_events.push_back(std::move(event));
    }
}

}  // namespace detail

struct EventSource::Core {
    Mutex lock{String("event_source")};
    detail::KeptEvents kept;
    std::vector<EventReceiver*> receivers;  // creation order; not owned

    // Unlinks a receiver that is still linked here; one linked elsewhere is left alone.
    void release(EventReceiver* receiver)
    {
        LockGuard<Mutex> guard(lock);
        auto it = std::find(receivers.begin(), receivers.end(), receiver);
        if (it == receivers.end()) {
            return;
        }
        receivers.erase(it);
        LockGuard<Mutex> receiverGuard(receiver->m_lock);
        receiver->m_source.reset();
    }
};

EventSource::EventSource() : m_core(std::make_shared<Core>())
{
}

EventSource::~EventSource()
{
    LockGuard<Mutex> guard(m_core->lock);
    for (EventReceiver* receiver : m_core->receivers) {
        LockGuard<Mutex> receiverGuard(receiver->m_lock);
        receiver->m_source.reset();
    }
    m_core->receivers.clear();
    m_core->kept.clear();
}

bool EventSource::emit(UniquePtr<EventBase> event)
{
    if (!event) {
        LOG_WARN("Cannot emit null event");
        return false;
    }
    LOG_INFO("Emitting event: {}", event->id);

    LockGuard<Mutex> guard(m_core->lock);
    if (m_core->receivers.empty()) {
        LOG_WARN("No receivers registered, event will not be processed");
    }
    bool taken = false;
    for (EventReceiver* receiver : m_core->receivers) {
        if (receiver->push(event->clone())) {
            taken = true;
        }
    }
    if (!taken) {
        LOG_ERROR("No receiver processed the event, it will not be stored");
    }
    _tryCopyEventToPersistentQueue(std::move(event));
    return true;
}

void EventSource::_tryCopyEventToPersistentQueue(UniquePtr<EventBase>&& event)
{
    m_core->kept.keep(std::move(event));
}

UniquePtr<EventReceiver> EventSource::createReceiver(EventFilter filter)
{
    UniquePtr<EventReceiver> receiver = makeUnique<EventReceiver>(std::move(filter));

    LockGuard<Mutex> guard(m_core->lock);
    m_core->receivers.push_back(receiver.get());
    {
        LockGuard<Mutex> receiverGuard(receiver->m_lock);
        receiver->m_source = m_core;
    }
    for (const UniquePtr<EventBase>& kept : m_core->kept.events()) {
        if (kept->persistence == kPersistent) {
            receiver->push(kept->clone());
        }
    }
    return receiver;
}

void EventSource::releaseReceiver(EventReceiver* receiver)
{
    if (receiver == nullptr) {
        LOG_WARN("Cannot destroy null receiver");
        return;
    }
    m_core->release(receiver);
}

EventReceiver::EventReceiver(EventFilter filter) : m_lock(String("event_receiver")), m_filter(std::move(filter))
{
}

EventReceiver::~EventReceiver()
{
    // Take the link under the own lock, then release without it: the source's lock comes first.
    std::shared_ptr<EventSource::Core> source;
    {
        LockGuard<Mutex> guard(m_lock);
        source = m_source.lock();
    }
    if (source) {
        source->release(this);
    }
}

bool EventReceiver::push(UniquePtr<EventBase> event)
{
    LockGuard<Mutex> guard(m_lock);
    if (event && m_filter && !m_filter(*event)) {
        LOG_DEBUG("Event filtered out by receiver filter");
        return false;
    }
    const bool queued = m_queue.push(std::move(event));
    if (queued && m_capacity != 0 && m_queue.size() > m_capacity && m_queue.dropOldest()) {
        // One warning per overflow, not one per event of a flood.
        if (m_droppedSinceWarning++ == 0) {
            LOG_WARN("Event queue full ({} events), oldest event dropped", m_capacity);
        }
    }
    if (queued && m_notify) {
        m_notify();
    }
    return queued;
}

void EventReceiver::setPushNotify(PushNotify notify)
{
    LockGuard<Mutex> guard(m_lock);
    m_notify = std::move(notify);
}

void EventReceiver::setCapacity(size_t maxEvents)
{
    LockGuard<Mutex> guard(m_lock);
    m_capacity = maxEvents;
}

Optional<UniquePtr<EventBase>> EventReceiver::receive()
{
    LockGuard<Mutex> guard(m_lock);
    Optional<UniquePtr<EventBase>> event = m_queue.take();
    if (m_queue.empty() && m_droppedSinceWarning > 0) {
        LOG_WARN("{} events were dropped while the consumer was behind", m_droppedSinceWarning);
        m_droppedSinceWarning = 0;
    }
    return event;
}

}  // namespace stl::event
