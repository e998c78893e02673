#include "zarn/event/event_channel.h"

#include "log/logging.h"

#include <vector>

namespace stl::event::channel {

struct EventSource::Core {
    Mutex lock{String("event_channel")};
    detail::KeptEvents kept;
    std::map<EventReceiver*, EventFilter> subscriptions;  // receivers not owned

    // Ends a receiver's subscription here, if it has one.
    void release(EventReceiver* receiver)
    {
        LockGuard<Mutex> guard(lock);
        auto it = subscriptions.find(receiver);
        if (it == subscriptions.end()) {
            return;
        }
        subscriptions.erase(it);
        LockGuard<Mutex> receiverGuard(receiver->m_lock);
        receiver->m_sources.erase(this);
    }
};

EventSource::EventSource() : m_core(std::make_shared<Core>())
{
}

EventSource::~EventSource()
{
    LockGuard<Mutex> guard(m_core->lock);
    for (auto& subscription : m_core->subscriptions) {
        EventReceiver* receiver = subscription.first;
        LockGuard<Mutex> receiverGuard(receiver->m_lock);
        receiver->m_sources.erase(m_core.get());
    }
    m_core->subscriptions.clear();
    m_core->kept.clear();
}

bool EventSource::subscribe(EventReceiver& receiver, EventFilter filter)
{
    LockGuard<Mutex> guard(m_core->lock);
    if (m_core->subscriptions.count(&receiver) != 0) {
        LOG_WARN("Receiver already subscribed to this source");
        return false;
    }
    {
        LockGuard<Mutex> receiverGuard(receiver.m_lock);
        if (!receiver.m_sources.emplace(m_core.get(), m_core).second) {
            LOG_WARN("Receiver already has this source registered");
            return false;
        }
    }
    const EventFilter& accepted = m_core->subscriptions.emplace(&receiver, std::move(filter)).first->second;
    // A new subscriber starts with the kept events, as a receiver created on a one-to-many
    // source does.
    for (const UniquePtr<EventBase>& kept : m_core->kept.events()) {
        if (accepted && !accepted(*kept)) {
            continue;
        }
        receiver.push(kept->clone());
    }
    return true;
}

bool EventSource::emit(UniquePtr<EventBase> event)
{
    if (!event) {
        LOG_WARN("Cannot emit null event");
        return false;
    }
    LOG_INFO("Emitting event: {}", event->id);

    LockGuard<Mutex> guard(m_core->lock);
    if (m_core->subscriptions.empty()) {
        LOG_WARN("No receivers registered, event will not be processed");
    }
    bool taken = false;
    for (auto& subscription : m_core->subscriptions) {
        const EventFilter& filter = subscription.second;
        if (filter && !filter(*event)) {
            LOG_DEBUG("Event filtered out by receiver filter, not pushing");
            continue;
        }
        if (subscription.first->push(event->clone())) {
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

void EventSource::releaseReceiver(EventReceiver* receiver)
{
    if (receiver == nullptr) {
        LOG_WARN("Cannot destroy null receiver");
        return;
    }
    m_core->release(receiver);
}

EventReceiver::EventReceiver() : m_lock(String("event_channel_receiver"))
{
}

EventReceiver::~EventReceiver()
{
    // Work from a copy of the set: each release removes its source from it, and the sources'
    // locks are taken without holding the own lock.
    std::vector<std::shared_ptr<EventSource::Core>> sources;
    {
        LockGuard<Mutex> guard(m_lock);
        for (auto& entry : m_sources) {
            if (std::shared_ptr<EventSource::Core> source = entry.second.lock()) {
                sources.push_back(std::move(source));
            }
        }
    }
    for (const auto& source : sources) {
        source->release(this);
    }
    LockGuard<Mutex> guard(m_lock);
    m_sources.clear();
}

bool EventReceiver::push(UniquePtr<EventBase> event)
{
    LockGuard<Mutex> guard(m_lock);
    return m_queue.push(std::move(event));
}

Optional<UniquePtr<EventBase>> EventReceiver::receive()
{
    LockGuard<Mutex> guard(m_lock);
    return m_queue.take();
}

}  // namespace stl::event::channel
