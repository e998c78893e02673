// The repeat filter: which failures of a run are news (logged at their level) and which are
// repeats (debug), and that a success starts a new run.
#include "log/repeat_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RepeatFilter, FirstFailureAndEachChangeAreNewsRepeatsAreNot)
{
    struct Step {
        const char* failure;  // nullptr: a success
        bool news;            // of a failure; of a success: whether it ended a run
    };
    const Step steps[] = {
        {"NotConnected - no answer", true},
        {"NotConnected - no answer", false},
        {"NotConnected - no answer", false},
        {"Timeout - no answer", true},
        {"NotConnected - no answer", true},
        {nullptr, true},
        {nullptr, false},
        {"NotConnected - no answer", true},
        {"NotConnected - no answer", false},
    };
    logging::RepeatFilter filter;
    int n = 0;
    for (const Step& step : steps) {
        ++n;
        if (step.failure == nullptr) {
            EXPECT_EQ(filter.clear(), step.news) << "step " << n;
        } else {
            EXPECT_EQ(filter.news(step.failure), step.news) << "step " << n << ": " << step.failure;
        }
    }
    filter.clear();
    EXPECT_EQ(filter.level("refused", spdlog::level::warn), spdlog::level::warn);
    EXPECT_EQ(filter.level("refused", spdlog::level::warn), spdlog::level::debug);
}

}  // namespace
