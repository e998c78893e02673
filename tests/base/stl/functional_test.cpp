#include <gtest/gtest.h>

#include <set>
#include <string>

#include "stl/functional.h"
#include "stl/less.h"
#include "stl/string.h"
#include "support/child_run.h"

namespace {

using stl::Function;

int twice(int v)
{
    return 2 * v;
}

TEST(Function, CallsTheStoredCallableWithItsArguments)
{
    Function<int(int)> fromPointer(&twice);
    EXPECT_EQ(fromPointer(21), 42);

    int offset = 10;
    Function<int(int, int)> lambda([offset](int a, int b) { return a + b + offset; });
    EXPECT_EQ(lambda(1, 2), 13);

    stl::String seen;
    Function<void(const stl::String&)> byReference([&seen](const stl::String& s) { seen = s; });
    byReference(stl::String("text"));
    EXPECT_EQ(seen, "text");

    // A callable that changes its own state keeps it between calls.
    Function<int()> counter([n = 0]() mutable { return ++n; });
    counter();
    EXPECT_EQ(counter(), 2);
}

TEST(Function, CopiesAreIndependent)
{
    Function<int()> counter([n = 0]() mutable { return ++n; });
    counter();
    Function<int()> copy(counter);
    EXPECT_EQ(copy(), 2);
    EXPECT_EQ(copy(), 3);
    EXPECT_EQ(counter(), 2);
    Function<int()> assigned;
    assigned = counter;
    EXPECT_EQ(assigned(), 3);
}

// Counts live copies of a callable.
struct Probe {
    static int alive;
    Probe() { ++alive; }
    Probe(const Probe&) { ++alive; }
    ~Probe() { --alive; }
    int operator()() const { return 7; }
};
int Probe::alive = 0;

TEST(Function, MoveEmptiesTheSourceAndDestroysItsCallable)
{
    {
        Function<int()> source{Probe()};
        EXPECT_EQ(Probe::alive, 1);
        Function<int()> target(std::move(source));
        EXPECT_TRUE(source.empty());
        EXPECT_FALSE(source);
        EXPECT_EQ(Probe::alive, 1);  // the source's copy went with the move
        EXPECT_EQ(target(), 7);

        Function<int()> assigned([] { return 1; });
        assigned = std::move(target);
        EXPECT_TRUE(target.empty());
        EXPECT_EQ(Probe::alive, 1);
        EXPECT_EQ(assigned(), 7);

        assigned.reset();
        EXPECT_TRUE(assigned.empty());
        EXPECT_EQ(Probe::alive, 0);
        assigned = Probe();
        EXPECT_EQ(Probe::alive, 1);
        assigned = nullptr;
        EXPECT_EQ(Probe::alive, 0);
        assigned = Probe();
    }
    EXPECT_EQ(Probe::alive, 0);
}

TEST(Function, ACallableOfTheFullInlineSizeFits)
{
    struct Big {
        unsigned char payload[Function<int()>::kStorageSize];
        int operator()() const { return payload[127]; }
    };
    Big big{};
    big.payload[127] = 9;
    Function<int()> f(big);
    Function<int()> moved(std::move(f));
    EXPECT_EQ(moved(), 9);
}

TEST(Function, CallingAnEmptyFunctionEndsTheProcess)
{
    const auto neverSet = zarn::test::runInChild([] {
        Function<void()> f;
        f();
    });
    ASSERT_TRUE(neverSet.exited);
    EXPECT_EQ(neverSet.exitCode, 255);
    EXPECT_EQ(neverSet.output.rfind("[assert] functional:", 0), 0u) << neverSet.output;
    EXPECT_NE(neverSet.output.find(" - Function is not initialized\n"), std::string::npos) << neverSet.output;

    const auto movedFrom = zarn::test::runInChild([] {
        Function<int()> f([] { return 1; });
        Function<int()> g(std::move(f));
        f();
    });
    ASSERT_TRUE(movedFrom.exited);
    EXPECT_EQ(movedFrom.exitCode, 255);
    EXPECT_NE(movedFrom.output.find(" - Function is not initialized\n"), std::string::npos) << movedFrom.output;
}

TEST(ReferenceWrapper, RefersToTheObjectAndOrdersByAddress)
{
    int values[3] = {30, 10, 20};
    std::set<stl::ReferenceWrapper<int>, stl::Less<stl::ReferenceWrapper<int>>> set;
    set.insert(values[2]);
    set.insert(values[0]);
    set.insert(values[1]);
    set.insert(values[1]);
    ASSERT_EQ(set.size(), 3u);
    auto it = set.begin();
    EXPECT_EQ(&it->get(), &values[0]);
    ++it;
    EXPECT_EQ(&it->get(), &values[1]);
    int& ref = *it;
    ref = 11;
    EXPECT_EQ(values[1], 11);
}

}  // namespace
