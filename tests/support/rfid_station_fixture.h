// A station for card-road tests: the charge-point registry fixture (configuration, database, LED
// zones, fake vendor manager, fake clock) plus the RFID manager started with one virtual reader,
// a recording of every RFID event in emission order, and helpers to tap cards, add whitelisted
// cards and plug vehicles in.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/cp_registry_fixture.h"
#include "zarn/rfid/rfid_events.h"
#include "zarn/rfid/rfid_manager.h"

namespace zarn::test {

class RFIDStationTest : public CPRegistryTest {
protected:
    struct Seen {
        uint32_t type;
        nlohmann::json json;
    };

    void SetUp() override
    {
        CPRegistryTest::SetUp();
        ASSERT_TRUE(manager().start());
        // The filter sees every emitted event in order (a receiver's queue keeps only the latest
        // of one id).
        ASSERT_TRUE(manager().subscribe(m_receiver, [this](stl::event::EventBase& event) {
            std::lock_guard<std::mutex> guard(m_seenMutex);
            const uint32_t type = rfid::rfidEventTypeOf(event);
            const auto* serializable = dynamic_cast<const stl::event::SerializableEventBase*>(&event);
            m_seen.push_back(Seen{type, serializable != nullptr ? serializable->serialize() : nlohmann::json()});
            return true;
        }));
        rfid::RFIDManagerConfig config = manager().config();
        config.readers_config.push_back(virtualReader());
        manager().configure(config);
        ASSERT_EQ(manager().config().readers_config.size(), 1U);
        m_readerId = manager().config().readers_config[0].internal_id.get();
        clearSeen();
    }

    void TearDown() override
    {
        // Readers go before the fixture's station does.
        rfid::RFIDManagerConfig config = manager().config();
        config.readers_config.clear();
        manager().configure(config);
        manager().stop();
    }

    static rfid::RFIDManager& manager() { return rfid::RFIDManager::instance(); }

    static rfid::RFIDConfig virtualReader()
    {
        rfid::RFIDConfig entry;
        entry.manufacturer.set(stl::driver::rfid::ManufacturerE::Virtual);
        entry.model.set(stl::driver::rfid::ModelE::Virtual);
        entry.communication.set(stl::driver::rfid::ConnectionTypeE::Virtual);
        return entry;
    }

    void tap(const char* text) { ASSERT_EQ(manager().simulateScan(m_readerId, stl::String(text)), stl::ErrorE::Ok); }

    // A whitelisted card.
    cp::InternalId whitelist(const char* uid, bool active = true, bool expires = false, long expireAt = 0)
    {
        rfid::RFIDCardData card;
        card.uid.set(stl::String(uid));
        card.name.set(stl::String(uid));
        card.active.set(active);
        card.expires.set(expires);
        card.expire_at.set(expireAt);
        cp::InternalId id;
        EXPECT_EQ(manager().cardAdd(card, id), stl::ErrorE::Ok);
        clearSeen();
        return id;
    }

    void plugIn(uint32_t id)
    {
        withCP(id,
               [](cp::RegisteredCP& record) { record.status.vehicle_state.set(cp::common::VehicleStateE::Connected); });
    }

    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> guard(m_seenMutex);
        return m_seen;
    }
    std::vector<uint32_t> seenTypes()
    {
        std::vector<uint32_t> types;
        for (const Seen& s : seen()) {
            types.push_back(s.type);
        }
        return types;
    }
    void clearSeen()
    {
        std::lock_guard<std::mutex> guard(m_seenMutex);
        m_seen.clear();
    }

    cp::InternalId m_readerId;
    std::mutex m_seenMutex;
    std::vector<Seen> m_seen;
    stl::event::channel::EventReceiver m_receiver;
};

}  // namespace zarn::test
