// Locks: the lock interface, the plain (non-recursive) mutex, its scope guard and a value
// guarded by a lock of its own.
//
// Locking: each Mutex is a leaf lock of its owner; this module takes no lock of its own apart
// from the one inside each Atomic, which is held only for one copy of the value.
#pragma once

#include "stl/memory.h"
#include "stl/string.h"

#include <utility>

namespace stl {

// Abstract lock interface; LockGuard works through it.
class Lockable {
public:
    virtual void lock() = 0;
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    virtual ~Lockable() = default;
};

// A plain POSIX mutex of the default kind: not recursive (a thread that locks it twice waits for
// itself), released by the thread that took it. The name serves identification only.
class Mutex : public Lockable {
public:
    struct MutexImpl;

    Mutex();
    explicit Mutex(String name);
    ~Mutex() override;

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the calling thread holds the lock; a failing system call throws
    // std::system_error with its error number.
    void lock() override;
    // Takes the lock when it is free; false at once when it is held.
    bool tryLock() override;
    void unlock() override;

    const String& name() const { return m_name; }

private:
    UniquePtr<MutexImpl> m_impl;
    String m_name;
};

// Holds a lock from its construction to the end of the enclosing block.
template <typename LockT = Mutex>
class LockGuard {
public:
    explicit LockGuard(Lockable& lock) : m_lock(lock) { m_lock.lock(); }
    ~LockGuard() { m_lock.unlock(); }

    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lockable& m_lock;
};

// A value guarded by its own mutex. Each load and store is atomic on its own; a load followed by
// a store is not.
template <typename T>
class Atomic {
public:
    Atomic() = default;
    explicit Atomic(T value) : m_value(std::move(value)) {}

    T load() const
    {
        LockGuard<Mutex> guard(m_mutex);
        return m_value;
    }

    void store(T&& value)
    {
        LockGuard<Mutex> guard(m_mutex);
        m_value = std::move(value);
    }

    void store(const T& value)
    {
        LockGuard<Mutex> guard(m_mutex);
        m_value = value;
    }

private:
    mutable Mutex m_mutex;
    T m_value{};
};

}  // namespace stl
