// stl::Function: a type-erased callable held by value in 128 bytes of inline storage, never on
// the heap; stl::ReferenceWrapper: a non-owning, never-null reference holder.
// Locks: none; guarded by the lock of the object that holds them.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "stl/assert.h"

namespace stl {

template <typename Signature>
class Function;

template <typename R, typename... Args>
class Function<R(Args...)> {
public:
    // Size of the inline storage in bytes; a callable must fit it.
    static constexpr std::size_t kStorageSize = 128;

    // The hooks a stored callable type F provides.
    template <typename F>
    struct CallableHolder {
        static R invoke(void* storage, Args&&... args)
        {
            return (*static_cast<F*>(storage))(std::forward<Args>(args)...);
        }
        static void destroy(void* storage) { static_cast<F*>(storage)->~F(); }
        static void clone(const void* source, void* destination)
        {
            ::new (destination) F(*static_cast<const F*>(source));
        }
    };

    Function() noexcept = default;
    Function(std::nullptr_t) noexcept {}

    // Copies the callable into the inline storage.
    template <
        typename F, typename Stored = std::decay_t<F>,
        typename = std::enable_if_t<!std::is_same_v<Stored, Function> && std::is_invocable_r_v<R, Stored&, Args...>>>
    Function(F&& callable)
    {
        static_assert(sizeof(Stored) <= kStorageSize, "callable does not fit the 128-byte inline storage");
        static_assert(alignof(Stored) <= alignof(std::max_align_t), "callable is over-aligned for the storage");
        static_assert(std::is_copy_constructible_v<Stored>, "stored callables are copied");
        ::new (static_cast<void*>(m_storage)) Stored(std::forward<F>(callable));
        m_invoke = &CallableHolder<Stored>::invoke;
        m_destroy = &CallableHolder<Stored>::destroy;
        m_clone = &CallableHolder<Stored>::clone;
    }

    Function(const Function& other) { copyFrom(other); }

    // Takes the source's callable (copied through its clone hook, then destroyed in the source);
    // the source is empty afterwards.
    Function(Function&& other) noexcept { takeFrom(other); }

    Function& operator=(const Function& other)
    {
        if (this != &other) {
            reset();
            copyFrom(other);
        }
        return *this;
    }

    Function& operator=(Function&& other) noexcept
    {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }

    Function& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    template <
        typename F, typename Stored = std::decay_t<F>,
        typename = std::enable_if_t<!std::is_same_v<Stored, Function> && std::is_invocable_r_v<R, Stored&, Args...>>>
    Function& operator=(F&& callable)
    {
        reset();
        Function tmp(std::forward<F>(callable));
        takeFrom(tmp);
        return *this;
    }

    ~Function() { reset(); }

    // Destroys the stored callable and empties the Function.
    void reset() noexcept
    {
        if (m_destroy != nullptr) {
            m_destroy(m_storage);
        }
        m_invoke = nullptr;
        m_destroy = nullptr;
        m_clone = nullptr;
    }

    bool empty() const noexcept { return m_invoke == nullptr; }
    explicit operator bool() const noexcept { return m_invoke != nullptr; }

    // Calls the stored callable; an empty Function ends the process.
    R operator()(Args... args) const
    {
        stl::_Assert(m_invoke != nullptr, "functional", __LINE__, "Function is not initialized");
        return m_invoke(m_storage, std::forward<Args>(args)...);
    }

private:
    void copyFrom(const Function& other)
    {
        if (other.m_invoke != nullptr) {
            other.m_clone(other.m_storage, m_storage);
            m_invoke = other.m_invoke;
            m_destroy = other.m_destroy;
            m_clone = other.m_clone;
        }
    }

    void takeFrom(Function& other) noexcept
    {
        if (other.m_invoke != nullptr) {
            copyFrom(other);
            other.reset();
        }
    }

    using InvokeHook = R (*)(void*, Args&&...);
    using DestroyHook = void (*)(void*);
    using CloneHook = void (*)(const void*, void*);

    // Calling through a const Function may run a callable whose call operator changes its own
    // state, as with a plain function object.
    alignas(std::max_align_t) mutable unsigned char m_storage[kStorageSize];
    InvokeHook m_invoke = nullptr;
    DestroyHook m_destroy = nullptr;
    CloneHook m_clone = nullptr;
};

// Holds a reference in containers and members; the referred object must outlive it.
template <typename T>
class ReferenceWrapper {
public:
    using type = T;

    ReferenceWrapper(T& ref) : m_ptr(std::addressof(ref)) { stl::_Assert(m_ptr != nullptr, "functional", __LINE__); }
    ReferenceWrapper(T&&) = delete;
    ReferenceWrapper(const ReferenceWrapper& other) : m_ptr(other.m_ptr)
    {
        stl::_Assert(m_ptr != nullptr, "functional", __LINE__);
    }
    ReferenceWrapper& operator=(const ReferenceWrapper& other) = default;

    T& get() const
    {
        stl::_Assert(m_ptr != nullptr, "functional", __LINE__);
        return *m_ptr;
    }
    operator T&() const { return get(); }

private:
    T* m_ptr;
};

}  // namespace stl
