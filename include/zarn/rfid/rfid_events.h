// The RFID events: what the card readers and the whitelist operations report to the RFID
// manager's event channel and, for card accepted, rejected and pending, to the local WebSocket
// clients. Every RFID event carries the event id 100 and queue mode 0, so a receiver that has not
// yet taken an RFID event finds it replaced by the newer one.
//
// Lock: none; events are values that do not change while they travel.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/rfid/rfid_reader_base.h"
#include "stl/memory.h"
#include "stl/parameter.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/event/event_queue.h"
#include "zarn/rfid/rfid_card_data.h"

namespace zarn::rfid {

inline constexpr uint32_t kRFIDEventId = 100;

// The RFID event types.
enum class RFIDEventTypeE : uint32_t {
    CardAdded = 1,
    CardRemoved = 3,
    CardDeleted = 4,
    CardAccepted = 6,
    CardRejected = 7,
    ReaderStatus = 10,
    CardPending = 11,
};

class RFIDEventBase : public stl::event::SerializableEventBase {
public:
    explicit RFIDEventBase(RFIDEventTypeE type)
        : SerializableEventBase(kRFIDEventId, stl::event::kModeReplace, stl::event::kNotPersistent),
          rfid_event_type(static_cast<uint32_t>(type))
    {
    }

    stl::UniquePtr<stl::event::EventBase> clone() const override = 0;
    // {"event": "rfid_event", "rfid_event_type": n}
    nlohmann::json serialize() const override;

    uint32_t rfid_event_type;

protected:
    RFIDEventBase(const RFIDEventBase&) = default;
    RFIDEventBase& operator=(const RFIDEventBase&) = default;
};

class RFIDCardAddedEvent : public RFIDEventBase {
public:
    explicit RFIDCardAddedEvent(const RFIDCardData& addedCard)
        : RFIDEventBase(RFIDEventTypeE::CardAdded), card(addedCard)
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override;

    RFIDCardData card;
};

class RFIDCardRemovedEvent : public RFIDEventBase {
public:
    RFIDCardRemovedEvent() : RFIDEventBase(RFIDEventTypeE::CardRemoved) {}
    stl::UniquePtr<stl::event::EventBase> clone() const override;
};

class RFIDCardDeletedEvent : public RFIDEventBase {
public:
    explicit RFIDCardDeletedEvent(stl::String deletedUid)
        : RFIDEventBase(RFIDEventTypeE::CardDeleted), uid(std::move(deletedUid))
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override;

    stl::String uid;
};

class RFIDCardAcceptedEvent : public RFIDEventBase {
public:
    RFIDCardAcceptedEvent(stl::String acceptedUid, std::vector<cp::InternalId> chargePoints)
        : RFIDEventBase(RFIDEventTypeE::CardAccepted), uid(std::move(acceptedUid)), cps(std::move(chargePoints))
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override;
    // {"event": "rfid_card_accepted", "uid": text, "cp_internal_ids": [numbers]}
    nlohmann::json serialize() const override;

    stl::String uid;
    std::vector<cp::InternalId> cps;
};

class RFIDCardRejectedEvent : public RFIDEventBase {
public:
    RFIDCardRejectedEvent(stl::String rejectedUid, const stl::String& why)
        : RFIDEventBase(RFIDEventTypeE::CardRejected), uid(std::move(rejectedUid)), reason(why)
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override;
    // {"event": "rfid_card_rejected", "uid": text, "reason": text}
    nlohmann::json serialize() const override;

    stl::String uid;
    stl::String reason;
};

class RFIDReaderStatusEvent : public RFIDEventBase {
public:
    RFIDReaderStatusEvent(cp::InternalId reader, stl::driver::rfid::RFIDConnectionStateE state)
        : RFIDEventBase(RFIDEventTypeE::ReaderStatus), reader_internal_id(reader), connection_state(state)
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override;
    // {"event": "rfid_reader_status", "reader_internal_id": n, "connection_state": "online"|"offline"}
    nlohmann::json serialize() const override;

    stl::Parameter<cp::InternalId> reader_internal_id;
    stl::Parameter<stl::driver::rfid::RFIDConnectionStateE> connection_state;
};

class RFIDCardPendingEvent : public RFIDEventBase {
public:
    explicit RFIDCardPendingEvent(stl::String pendingUid)
        : RFIDEventBase(RFIDEventTypeE::CardPending), uid(std::move(pendingUid))
    {
    }
    stl::UniquePtr<stl::event::EventBase> clone() const override;
    // {"event": "rfid_card_pending", "uid": text}
    nlohmann::json serialize() const override;

    stl::String uid;
};

// The RFID event type of an event, or 0 when it is no RFID event.
uint32_t rfidEventTypeOf(const stl::event::EventBase& event);

}  // namespace zarn::rfid
