#include "stl/mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Records the calls that reach it through the lock interface.
class CountingLock : public stl::Lockable {
public:
    void lock() override { ++locks; }
    bool tryLock() override { return false; }
    void unlock() override { ++unlocks; }
    int locks = 0;
    int unlocks = 0;
};

}  // namespace

TEST(Mutex, IsNotRecursive)
{
    stl::Mutex mutex;
    ASSERT_TRUE(mutex.tryLock());
    // The holder itself cannot take it again.
    EXPECT_FALSE(mutex.tryLock());
    mutex.unlock();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(Mutex, KeepsItsName)
{
    EXPECT_EQ(std::string(stl::Mutex(stl::String("rs485_com")).name().c_str()), "rs485_com");
    EXPECT_TRUE(stl::Mutex().name().empty());
}

TEST(LockGuard, HoldsTheLockForItsBlock)
{
    stl::Mutex mutex;
    {
        stl::LockGuard<stl::Mutex> guard(mutex);
        EXPECT_FALSE(mutex.tryLock());
    }
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(LockGuard, WorksThroughTheLockInterfaceAndUnlocksOnException)
{
    CountingLock lock;
    try {
        stl::LockGuard<stl::Mutex> guard(lock);
        EXPECT_EQ(lock.locks, 1);
        EXPECT_EQ(lock.unlocks, 0);
        throw std::runtime_error("leave the block");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lock.locks, 1);
    EXPECT_EQ(lock.unlocks, 1);
}

TEST(Atomic, LoadsWhatWasStored)
{
    stl::Atomic<bool> flag;
    EXPECT_FALSE(flag.load());
    flag.store(true);
    EXPECT_TRUE(flag.load());
    const bool off = false;
    flag.store(off);
    EXPECT_FALSE(flag.load());
    EXPECT_TRUE(stl::Atomic<bool>(true).load());
}
