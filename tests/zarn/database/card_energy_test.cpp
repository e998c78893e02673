// The energy counters of a card at the end of a session, at the database.
#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "support/database_fixture.h"
#include "zarn/rfid/rfid_card_data.h"

namespace zarn {
namespace {

class CardEnergy : public test::StationDatabaseTest {};

TEST_F(CardEnergy, SessionEnergyReplacesTheLastAndAddsToTheOverall)
{
    test::FakeClock clock;
    openDatabase();
    rfid::RFIDCardData card;
    card.uid.set(stl::String("E1"));
    card.overall_energy.set(100UL);
    cp::InternalId id;
    ASSERT_EQ(db().addRFIDCard(card, id), stl::ErrorE::Ok);
    ASSERT_EQ(db().addRFIDCardSessionEnergy(id, 5000000000UL), stl::ErrorE::Ok);  // beyond 32 bits
    EXPECT_EQ(fileValue("SELECT last_session_energy FROM rfid_cards;"), "5000000000");
    EXPECT_EQ(fileValue("SELECT overall_energy FROM rfid_cards;"), "5000000100");
    EXPECT_EQ(fileValue("SELECT last_use_at FROM rfid_cards;"), std::to_string(clock.utcSeconds() * 1000));
    EXPECT_EQ(fileValue("SELECT updated FROM rfid_cards;"), "1");

    EXPECT_EQ(db().addRFIDCardSessionEnergy(cp::InternalId(id.value() + 1), 5), stl::ErrorE::NotFound);
    EXPECT_EQ(fileValue("SELECT overall_energy FROM rfid_cards;"), "5000000100");
}

TEST(CardEnergyClosed, NotOpenIsRefused)
{
    EXPECT_EQ(ZARNDatabase::instance().addRFIDCardSessionEnergy(cp::InternalId(1), 5), stl::ErrorE::InvalidState);
}

}  // namespace
}  // namespace zarn
