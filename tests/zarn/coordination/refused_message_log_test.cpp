// The per-peer and minute summary of refused messages: the warning of a refusal is built only
// when it is logged, so a flood of refusals formats one line per peer and minute.
#include "zarn/coordination/refused_message_log.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"

namespace {

using zarn::coordination::RefusedMessageLog;

TEST(RefusedMessageLogTest, OnlyTheLoggedWarningIsBuilt)
{
    zarn::test::FakeClock clock;
    zarn::test::LogCapture log;
    RefusedMessageLog refusals("[Test]", "frames");
    int built = 0;
    const auto refuse = [&refusals, &built](const char* peer) {
        refusals.note(peer, [&built, peer] {
            ++built;
            return std::string("bad frame from ") + peer;
        });
    };
    for (int i = 0; i < 1000; ++i) {
        refuse("a");
    }
    refuse("b");
    EXPECT_EQ(built, 2);
    EXPECT_EQ(log.count("warning", "bad frame from a"), 1U) << log.text();
    EXPECT_EQ(log.count("warning", "bad frame from b"), 1U) << log.text();

    clock.advanceMs(RefusedMessageLog::kIntervalMs);
    refuse("a");
    EXPECT_EQ(built, 3) << "a new minute logs its first refusal again";
    EXPECT_TRUE(log.contains("warning", "[Test] 999 more frames from a refused in the last 60 s")) << log.text();
}

}  // namespace
