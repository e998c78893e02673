// OCPP 1.6 enumerations: the texts on the wire, dotted and dashed ones included, both ways.
#include "ocpp/types/ocpp16_enums.h"

#include <gtest/gtest.h>

#include "ocpp/types/ci_string_type.h"

namespace {

using namespace ocpp::types::ocpp16;

template <typename E>
void expectRoundTrip(E value, const char* text)
{
    EXPECT_STREQ(toString(value), text);
    E back{};
    ASSERT_TRUE(fromString(text, back)) << text;
    EXPECT_EQ(back, value) << text;
}

TEST(Ocpp16Enums, TextsOnTheWireBothWays)
{
    expectRoundTrip(RegistrationStatus::Pending, "Pending");
    expectRoundTrip(ConfigurationStatus::RebootRequired, "RebootRequired");
    expectRoundTrip(ConfigurationStatus::NotSupported, "NotSupported");
    expectRoundTrip(Measurand::EnergyActiveImportRegister, "Energy.Active.Import.Register");
    expectRoundTrip(Phase::L1_N, "L1-N");
    expectRoundTrip(ReadingContext::SampleClock, "Sample.Clock");
    expectRoundTrip(UnitOfMeasure::Celsius, "Celsius");
    expectRoundTrip(Reason::PowerLoss, "PowerLoss");
    expectRoundTrip(Reason::DeAuthorized, "DeAuthorized");
    expectRoundTrip(ChargePointStatus::SuspendedEVSE, "SuspendedEVSE");
    expectRoundTrip(MessageTrigger::DiagnosticsStatusNotification, "DiagnosticsStatusNotification");
    expectRoundTrip(AuthorizationStatus::ConcurrentTx, "ConcurrentTx");
}

TEST(Ocpp16Enums, UnknownOrMiscasedTextIsRefusedAndChangesNothing)
{
    const char* refused[] = {"", "pending", "PENDING", "Accepted ", "Energy_Active_Import_Register"};
    for (const char* text : refused) {
        RegistrationStatus out = RegistrationStatus::Rejected;
        EXPECT_FALSE(fromString(text, out)) << text;
        EXPECT_EQ(out, RegistrationStatus::Rejected);
    }
    EXPECT_STREQ(toString(static_cast<RegistrationStatus>(200)), "");
}

TEST(CiStringType, ComparesWithoutCaseAndRefusesOverlongTexts)
{
    ocpp::types::CiStringType<20> tag("AbCdEf");
    EXPECT_TRUE(tag == ocpp::types::CiStringType<20>("abcdef"));
    EXPECT_FALSE(tag == ocpp::types::CiStringType<20>("abcde"));
    EXPECT_TRUE(tag.assign(std::string(20, 'x')));
    EXPECT_FALSE(tag.assign(std::string(21, 'y')));
    EXPECT_EQ(tag.str(), std::string(20, 'x'));
}

}  // namespace
