// The card-learning state's texts and JSON form.
#include "zarn/rfid/rfid_card_load_status.h"

#include <gtest/gtest.h>

#include <utility>

namespace zarn::rfid {
namespace {

TEST(RFIDCardLearning, StatusTextsAndTheLearnedUidOnlyOnceSuccessful)
{
    const std::pair<RFIDCardLoadStatusE, const char*> texts[] = {
        {RFIDCardLoadStatusE::None, "none"},
        {RFIDCardLoadStatusE::InProgress, "in_progress"},
        {RFIDCardLoadStatusE::Successful, "successful"},
        {RFIDCardLoadStatusE::Failed, "failed"},
        {RFIDCardLoadStatusE::Timeout, "timeout"},
        {RFIDCardLoadStatusE::Canceled, "canceled"},
        {static_cast<RFIDCardLoadStatusE>(9), "unknown"},
    };
    for (const auto& [status, text] : texts) {
        RFIDCardLoadStatus learning;
        learning.status = status;
        learning.uid = "04A1";
        const nlohmann::json json = learning.serialize();
        EXPECT_EQ(json["status"], text);
        EXPECT_EQ(json["uid"], status == RFIDCardLoadStatusE::Successful ? "04A1" : "") << text;
        EXPECT_EQ(json["remaining_time_sec"], 0);
    }
}

}  // namespace
}  // namespace zarn::rfid
