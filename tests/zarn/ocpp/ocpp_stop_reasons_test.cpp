// Every end of a session the station records reads in OCPP as the reason of the same name:
// one table for both versions.
#include "zarn/ocpp/ocpp_stop_reasons.h"

#include <gtest/gtest.h>

namespace zarn::test {
namespace {

using cp::common::StopReasonE;

TEST(OcppStopReasonsTest, EachRecordedEndReadsAsTheReasonThatNamesIt)
{
    struct Row {
        StopReasonE recorded;
        const char* ocpp16;
        const char* stoppedReason;
        const char* trigger;
    };
    const Row rows[] = {
        {StopReasonE::EVDisconnected, "EVDisconnected", "EVDisconnected", "EVCommunicationLost"},
        {StopReasonE::Remote, "Remote", "Remote", "RemoteStop"},
        {StopReasonE::Deauthorized, "DeAuthorized", "DeAuthorized", "Deauthorized"},
        {StopReasonE::Local, "Local", "Local", "StopAuthorized"},
        {StopReasonE::SoftReset, "SoftReset", "ImmediateReset", "ResetCommand"},
        {StopReasonE::HardReset, "HardReset", "ImmediateReset", "ResetCommand"},
        {StopReasonE::PowerLoss, "PowerLoss", "PowerLoss", "AbnormalCondition"},
        {StopReasonE::Reboot, "Reboot", "Reboot", "AbnormalCondition"},
        {StopReasonE::EmergencyStop, "EmergencyStop", "EmergencyStop", "AbnormalCondition"},
        {StopReasonE::UnlockCommand, "UnlockCommand", "Other", "UnlockCommand"},
        {StopReasonE::Other, "Other", "Other", "AbnormalCondition"},
        {StopReasonE::Unknown, "Other", "Other", "AbnormalCondition"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(cp::common::stopReasonToString(row.recorded).c_str());
        EXPECT_STREQ(ocpp::types::ocpp16::toString(ocpp16StopReason(row.recorded)), row.ocpp16);
        const Ocpp201StopReason ended = ocpp201StopReason(row.recorded);
        EXPECT_STREQ(ocpp::types::ocpp20::toString(ended.stoppedReason), row.stoppedReason);
        EXPECT_STREQ(ocpp::types::ocpp20::toString(ended.trigger), row.trigger);
    }
}

}  // namespace
}  // namespace zarn::test
