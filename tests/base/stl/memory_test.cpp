#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stl/memory.h"
#include "support/child_run.h"

namespace {

// Records constructions and destructions in order.
struct Journal {
    std::vector<std::string> events;
};

struct Tracked {
    Tracked(Journal& j, std::string n) : journal(j), name(std::move(n)) { journal.events.push_back("make " + name); }
    virtual ~Tracked() { journal.events.push_back("drop " + name); }
    Journal& journal;
    std::string name;
};

struct DerivedTracked : Tracked {
    using Tracked::Tracked;
    ~DerivedTracked() override { journal.events.push_back("drop derived " + name); }
};

TEST(UniquePtr, ResetDestroysTheOldObjectBeforeHoldingTheNewOne)
{
    Journal j;
    stl::UniquePtr<Tracked> p(new Tracked(j, "a"));
    Tracked* b = new Tracked(j, "b");
    p.reset(b);
    EXPECT_EQ(p.get(), b);
    p.reset(nullptr);
    EXPECT_FALSE(p);
    EXPECT_EQ(j.events, (std::vector<std::string>{"make a", "make b", "drop a", "drop b"}));
}

TEST(UniquePtr, OldObjectSeesThePointerEmptyWhileItIsDestroyed)
{
    // The owner is cleared before the old object goes, so a destructor that looks back at its
    // owner sees no dangling pointer.
    struct Watcher {
        stl::UniquePtr<Watcher>* owner = nullptr;
        bool* ownerWasEmpty = nullptr;
        ~Watcher() { *ownerWasEmpty = owner->get() == nullptr; }
    };
    bool ownerWasEmpty = false;
    stl::UniquePtr<Watcher> p(new Watcher);
    p->owner = &p;
    p->ownerWasEmpty = &ownerWasEmpty;
    p.reset();
    EXPECT_TRUE(ownerWasEmpty);
}

TEST(UniquePtr, MovesTransferOwnership)
{
    Journal j;
    stl::UniquePtr<Tracked> a = stl::makeUnique<Tracked>(j, "a");
    stl::UniquePtr<Tracked> b(std::move(a));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b->name, "a");
    stl::UniquePtr<Tracked> c = stl::makeUnique<Tracked>(j, "c");
    c = std::move(b);  // "c" goes, "a" moves over
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ((*c).name, "a");
    Tracked* raw = c.release();
    EXPECT_EQ(c, nullptr);
    delete raw;
    EXPECT_EQ(j.events, (std::vector<std::string>{"make a", "make c", "drop c", "drop a"}));
}

TEST(UniquePtr, BasePointerDestroysThroughTheVirtualDestructor)
{
    Journal j;
    {
        stl::UniquePtr<Tracked> base = stl::makeUnique<DerivedTracked>(j, "d");
        stl::UniquePtr<Tracked> other;
        other = stl::makeUnique<DerivedTracked>(j, "e");
    }
    EXPECT_EQ(j.events,
              (std::vector<std::string>{"make d", "make e", "drop derived e", "drop e", "drop derived d", "drop d"}));
}

struct Counted {
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(UniquePtr, ArrayFormUsesArrayDelete)
{
    {
        stl::UniquePtr<Counted[], stl::DefaultDeleter<Counted[]>> p(new Counted[3]);
        EXPECT_EQ(Counted::alive, 3);
        (void)p[2];
    }
    EXPECT_EQ(Counted::alive, 0);
    static_assert(sizeof(stl::UniquePtr<char[], stl::DefaultDeleter<char[]>>) == sizeof(char*),
                  "an empty deleter takes no space");
}

int g_freed = 0;
struct HandleDeleter {
    void operator()(int* p) const
    {
        g_freed = *p;
        delete p;
    }
};

TEST(UniquePtr, OwnDeleterFreesTheHandle)
{
    {
        stl::UniquePtr<int, HandleDeleter> p(new int(42));
    }
    EXPECT_EQ(g_freed, 42);
}

TEST(MemoryHelpers, CopyCompareFill)
{
    const float source[] = {1.0f, 2.0f, 3.0f, 4.0f};
    float dest[4] = {0, 0, 0, 9.0f};
    EXPECT_EQ(stl::memory::copy(source, source + 3, dest), dest + 3);
    EXPECT_EQ(dest[2], 3.0f);
    EXPECT_EQ(dest[3], 9.0f);
    EXPECT_TRUE(stl::memory::compare(source, dest, 3));
    EXPECT_FALSE(stl::memory::compare(source, dest, 4));
    EXPECT_TRUE(stl::memory::compare(source, dest + 3, 0));
    EXPECT_EQ(stl::memory::fill(7.0f, 2, dest), dest + 2);
    EXPECT_EQ(dest[0], 7.0f);
    EXPECT_EQ(dest[1], 7.0f);
    EXPECT_EQ(dest[2], 3.0f);
}

TEST(MemoryHelpers, NullPointersEndTheProcess)
{
    struct Case {
        const char* name;
        std::function<void()> violate;
    };
    static char buffer[4];
    const Case cases[] = {
        {"copy to null", [] { stl::memory::copy<char>(buffer, buffer + 1, nullptr); }},
        {"copy from null", [] { stl::memory::copy<char>(nullptr, buffer, buffer); }},
        {"compare null", [] { (void)stl::memory::compare<char>(nullptr, buffer, 0); }},
        {"fill null", [] { stl::memory::fill<char>('x', 1, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = zarn::test::runInChild(c.violate);
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exitCode, 255);
        EXPECT_EQ(child.output.rfind("[assert] memory:", 0), 0u) << child.output;
    }
}

}  // namespace
