// An optional value: the value storage (constructed only while a value is held), then the
// has-value flag. Locks: none; guarded by the lock of the object that holds it.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace stl {

// Thrown by Optional::value() on an empty Optional.
class BadOptionalAccess {};

struct NullOptT {
    explicit constexpr NullOptT(int) {}
};
inline constexpr NullOptT nullopt{0};

template <typename T>
class Optional {
public:
    using value_type = T;

    Optional() noexcept {}
    Optional(NullOptT) noexcept {}
    Optional(const T& value) { construct(value); }
    Optional(T&& value) { construct(std::move(value)); }

    Optional(const Optional& other)
    {
        if (other.m_hasValue) {
            construct(other.ref());
        }
    }
    // The source keeps its flag and holds a moved-from value.
    Optional(Optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (other.m_hasValue) {
            construct(std::move(other.ref()));
        }
    }

    ~Optional() { reset(); }

    Optional& operator=(const Optional& other)
    {
        if (this == &other) {
            return *this;
        }
        if (m_hasValue && other.m_hasValue) {
            ref() = other.ref();
        } else if (other.m_hasValue) {
            construct(other.ref());
        } else {
            reset();
        }
        return *this;
    }

    Optional& operator=(Optional&& other) noexcept(
        std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>)
    {
        if (this == &other) {
            return *this;
        }
        if (m_hasValue && other.m_hasValue) {
            ref() = std::move(other.ref());
        } else if (other.m_hasValue) {
            construct(std::move(other.ref()));
        } else {
            reset();
        }
        return *this;
    }

    Optional& operator=(NullOptT) noexcept
    {
        reset();
        return *this;
    }

    // Assigning a value stores it (assigned when one is held, else constructed).
    template <typename U = T,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, Optional> &&
                                          std::is_constructible_v<T, U&&> && std::is_assignable_v<T&, U&&>>>
    Optional& operator=(U&& value)
    {
        if (m_hasValue) {
            ref() = std::forward<U>(value);
        } else {
            construct(std::forward<U>(value));
        }
        return *this;
    }

    // Destroys the held value, if any.
    void reset() noexcept
    {
        if (m_hasValue) {
            ref().~T();
            m_hasValue = false;
        }
    }

    // Builds a value in place, replacing the held one.
    template <typename... Args>
    T& emplace(Args&&... args)
    {
        reset();
        construct(std::forward<Args>(args)...);
        return ref();
    }

    bool hasValue() const noexcept { return m_hasValue; }
    explicit operator bool() const noexcept { return m_hasValue; }

    // The held value; throws BadOptionalAccess when empty.
    T& value() &
    {
        check();
        return ref();
    }
    const T& value() const&
    {
        check();
        return ref();
    }
    T&& value() &&
    {
        check();
        return std::move(ref());
    }

    // The held value, or the fallback when empty.
    template <typename U>
    T valueOr(U&& fallback) const&
    {
        return m_hasValue ? ref() : static_cast<T>(std::forward<U>(fallback));
    }

    // Unchecked access: the caller has tested hasValue().
    T& operator*() & noexcept { return ref(); }
    const T& operator*() const& noexcept { return ref(); }
    T* operator->() noexcept { return &ref(); }
    const T* operator->() const noexcept { return &ref(); }

private:
    template <typename... Args>
    void construct(Args&&... args)
    {
        ::new (static_cast<void*>(&m_storage)) T(std::forward<Args>(args)...);
        m_hasValue = true;
    }
    void check() const
    {
        if (!m_hasValue) {
            throw BadOptionalAccess();
        }
    }
    T& ref() noexcept { return *std::launder(reinterpret_cast<T*>(&m_storage)); }
    const T& ref() const noexcept { return *std::launder(reinterpret_cast<const T*>(&m_storage)); }

    alignas(T) unsigned char m_storage[sizeof(T)];
    bool m_hasValue = false;
};

// True when exactly one holds a value, or both hold values that differ.
template <typename T>
bool operator!=(const Optional<T>& a, const Optional<T>& b)
{
    if (a.hasValue() != b.hasValue()) {
        return true;
    }
    if (!a.hasValue()) {
        return false;
    }
    return !(*a == *b);
}

template <typename T>
bool operator==(const Optional<T>& a, const Optional<T>& b)
{
    return !(a != b);
}

}  // namespace stl
