#include "zarn/rfid/rfid_events.h"

namespace zarn::rfid {

namespace {

template <typename EventT>
stl::UniquePtr<stl::event::EventBase> copyOf(const EventT& event)
{
    return stl::UniquePtr<stl::event::EventBase>(new EventT(event));
}

}  // namespace

nlohmann::json RFIDEventBase::serialize() const
{
    return {{"event", "rfid_event"}, {"rfid_event_type", rfid_event_type}};
}

stl::UniquePtr<stl::event::EventBase> RFIDCardAddedEvent::clone() const
{
    return copyOf(*this);
}
stl::UniquePtr<stl::event::EventBase> RFIDCardRemovedEvent::clone() const
{
    return copyOf(*this);
}
stl::UniquePtr<stl::event::EventBase> RFIDCardDeletedEvent::clone() const
{
    return copyOf(*this);
}
stl::UniquePtr<stl::event::EventBase> RFIDCardAcceptedEvent::clone() const
{
    return copyOf(*this);
}
stl::UniquePtr<stl::event::EventBase> RFIDCardRejectedEvent::clone() const
{
    return copyOf(*this);
}
stl::UniquePtr<stl::event::EventBase> RFIDReaderStatusEvent::clone() const
{
    return copyOf(*this);
}
stl::UniquePtr<stl::event::EventBase> RFIDCardPendingEvent::clone() const
{
    return copyOf(*this);
}

nlohmann::json RFIDCardAcceptedEvent::serialize() const
{
    nlohmann::json ids = nlohmann::json::array();
    for (const cp::InternalId& id : cps) {
        ids.push_back(id.value());
    }
    return {{"event", "rfid_card_accepted"}, {"uid", uid.c_str()}, {"cp_internal_ids", ids}};
}

nlohmann::json RFIDCardRejectedEvent::serialize() const
{
    return {{"event", "rfid_card_rejected"}, {"uid", uid.c_str()}, {"reason", reason.c_str()}};
}

nlohmann::json RFIDReaderStatusEvent::serialize() const
{
    const bool online = connection_state.get() == stl::driver::rfid::RFIDConnectionStateE::Online;
    return {{"event", "rfid_reader_status"},
            {"reader_internal_id", reader_internal_id.get().value()},
            {"connection_state", online ? "online" : "offline"}};
}

nlohmann::json RFIDCardPendingEvent::serialize() const
{
    return {{"event", "rfid_card_pending"}, {"uid", uid.c_str()}};
}

uint32_t rfidEventTypeOf(const stl::event::EventBase& event)
{
    if (event.id != kRFIDEventId) {
        return 0;
    }
    const auto* rfidEvent = dynamic_cast<const RFIDEventBase*>(&event);
    return rfidEvent != nullptr ? rfidEvent->rfid_event_type : 0;
}

}  // namespace zarn::rfid
