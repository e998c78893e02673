// OCPP 2.0.1 enumerations: the texts on the wire both ways.
#include "ocpp/types/ocpp20_enums.h"

#include <gtest/gtest.h>

namespace {

using namespace ocpp::types::ocpp20;

template <typename E>
void expectRoundTrip(E value, const char* text)
{
    EXPECT_STREQ(toString(value), text);
    E back{};
    ASSERT_TRUE(fromString(text, back)) << text;
    EXPECT_EQ(back, value) << text;
}

TEST(Ocpp20Enums, TextsOnTheWireBothWays)
{
    expectRoundTrip(RegistrationStatusEnumType::Accepted, "Accepted");
    expectRoundTrip(TransactionEventEnumType::Ended, "Ended");
    expectRoundTrip(ReasonEnumType::PowerLoss, "PowerLoss");
    expectRoundTrip(ReasonEnumType::EVDisconnected, "EVDisconnected");
    expectRoundTrip(TriggerReasonEnumType::AbnormalCondition, "AbnormalCondition");
    expectRoundTrip(MeasurandEnumType::EnergyActiveImportRegister, "Energy.Active.Import.Register");
    expectRoundTrip(PhaseEnumType::L1_N, "L1-N");
    expectRoundTrip(ConnectorStatusEnumType::Occupied, "Occupied");
    expectRoundTrip(BootReasonEnumType::PowerUp, "PowerUp");
}

TEST(Ocpp20Enums, UnknownTextIsRefused)
{
    ConnectorStatusEnumType out = ConnectorStatusEnumType::Faulted;
    EXPECT_FALSE(fromString("occupied", out));
    EXPECT_EQ(out, ConnectorStatusEnumType::Faulted);
}

}  // namespace
