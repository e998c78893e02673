#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "stl/assert.h"
#include "support/child_run.h"

namespace {

using zarn::test::runInChild;

TEST(Assert, HoldingConditionReturnsTrueAndWritesNothing)
{
    const auto child = runInChild([] {
        const bool plain = stl::_Assert(true, "x", 12);
        const bool withMessage = stl::_Assert(true, "x", 12, "no impl");
        std::exit(plain && withMessage ? 0 : 1);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output, "");
}

TEST(Assert, FailingConditionWritesOneLineAndExits255)
{
    struct Case {
        const char* file;
        unsigned long line;
        const char* message;  // null: the form without a message
        const char* expected;
    };
    const Case cases[] = {
        {"x", 12, nullptr, "[assert] x:12\n"},
        {"x", 12, "no impl", "[assert] x:12 - no impl\n"},
        {"fstream", 66, nullptr, "[assert] fstream:66\n"},
        {nullptr, 7, nullptr, "[assert] <null>:7\n"},
        {nullptr, 7, "m", "[assert] <null>:7 - m\n"},
    };
    for (const Case& c : cases) {
        const auto child = runInChild([&c] {
            if (c.message == nullptr) {
                stl::_Assert(false, c.file, c.line);
            } else {
                stl::_Assert(false, c.file, c.line, c.message);
            }
            std::exit(0);  // not reached when the assertion ends the process
        });
        SCOPED_TRACE(c.expected);
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exitCode, 255);
        EXPECT_EQ(child.output, c.expected);
    }
}

TEST(Assert, OutputWrittenBeforeTheAssertionIsKept)
{
    const auto child = runInChild([] {
        std::printf("pending ");  // still in the stdio buffer when the assertion fires
        stl::_Assert(false, "x", 1);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 255);
    EXPECT_EQ(child.output, "pending [assert] x:1\n");
}

TEST(Terminate, EndsWithTheCodeAndRunsExitHandlers)
{
    const auto child = runInChild([] {
        std::atexit([] { std::fputs("handler ran\n", stdout); });
        stl::proces::terminate(3);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 3);
    EXPECT_EQ(child.output, "handler ran\n");
}

struct ExitCalled {
    int code;
};

class ThrowingExit : public stl::proces::IProcessExit {
public:
    void exitProcess(int code) override { throw ExitCalled{code}; }
};

TEST(Terminate, InstalledExitHookSeesTheAssertionStatus)
{
    ThrowingExit hook;
    stl::proces::setProcessExit(&hook);
    int seen = 0;
    try {
        stl::_Assert(false, "x", 1);
    } catch (const ExitCalled& e) {
        seen = e.code;
    }
    stl::proces::resetProcessExit();
    EXPECT_EQ(seen, -1);  // -1 is exit status 255
}

TEST(Terminate, HookThatReturnsStillEndsTheProcess)
{
    const auto child = runInChild([] {
        class Returning : public stl::proces::IProcessExit {
        public:
            void exitProcess(int) override { std::fputs("hook ", stdout); }
        };
        static Returning hook;
        stl::proces::setProcessExit(&hook);
        stl::proces::terminate(4);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 4);
    EXPECT_EQ(child.output, "hook ");
}

}  // namespace
