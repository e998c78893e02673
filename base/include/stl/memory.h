// Owning pointer (stl::UniquePtr with stl::DefaultDeleter and stl::makeUnique) and the typed
// element helpers stl::memory::copy / compare / fill. Locks: none; an owning pointer is guarded
// by the lock of the object that holds it.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "stl/assert.h"

namespace stl {

// Frees with plain delete (through the virtual destructor for polymorphic types).
template <typename T>
struct DefaultDeleter {
    constexpr DefaultDeleter() noexcept = default;
    // A deleter of a derived type converts to the deleter of its base.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    DefaultDeleter(const DefaultDeleter<U>&) noexcept
    {
    }
    void operator()(T* p) const noexcept
    {
        static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
        delete p;
    }
};

// Frees arrays with delete[].
template <typename T>
struct DefaultDeleter<T[]> {
    constexpr DefaultDeleter() noexcept = default;
    void operator()(T* p) const noexcept
    {
        static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
        delete[] p;
    }
};

namespace detail {
// Keeps an empty deleter from taking space next to the pointer.
template <typename D, bool Empty = std::is_empty_v<D> && !std::is_final_v<D>>
struct DeleterHolder : private D {
    DeleterHolder() = default;
    explicit DeleterHolder(D d) : D(std::move(d)) {}
    D& deleter() noexcept { return *this; }
    const D& deleter() const noexcept { return *this; }
};
template <typename D>
struct DeleterHolder<D, false> {
    DeleterHolder() = default;
    explicit DeleterHolder(D d) : m_deleter(std::move(d)) {}
    D& deleter() noexcept { return m_deleter; }
    const D& deleter() const noexcept { return m_deleter; }
    D m_deleter;
};
}  // namespace detail

// Sole owner of a heap object (or array for T[]): movable, not copyable.
template <typename T, typename D = DefaultDeleter<T>>
class UniquePtr : private detail::DeleterHolder<D> {
    using Holder = detail::DeleterHolder<D>;

public:
    using element_type = std::remove_extent_t<T>;
    using pointer = element_type*;
    using deleter_type = D;

    constexpr UniquePtr() noexcept = default;
    constexpr UniquePtr(std::nullptr_t) noexcept {}
    explicit UniquePtr(pointer p) noexcept : m_ptr(p) {}
    UniquePtr(pointer p, D deleter) noexcept : Holder(std::move(deleter)), m_ptr(p) {}

    UniquePtr(UniquePtr&& other) noexcept : Holder(std::move(other.deleter())), m_ptr(other.release()) {}

    // Ownership of a derived object moves into a pointer to its base.
    template <typename U, typename E,
              typename = std::enable_if_t<!std::is_array_v<U> && !std::is_array_v<T> &&
                                          std::is_convertible_v<typename UniquePtr<U, E>::pointer, pointer> &&
                                          std::is_convertible_v<E, D>>>
    UniquePtr(UniquePtr<U, E>&& other) noexcept : Holder(D(std::move(other.getDeleter()))), m_ptr(other.release())
    {
    }

    UniquePtr& operator=(UniquePtr&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
            this->deleter() = std::move(other.deleter());
        }
        return *this;
    }

    template <typename U, typename E,
              typename = std::enable_if_t<!std::is_array_v<U> && !std::is_array_v<T> &&
                                          std::is_convertible_v<typename UniquePtr<U, E>::pointer, pointer> &&
                                          std::is_convertible_v<E, D>>>
    UniquePtr& operator=(UniquePtr<U, E>&& other) noexcept
    {
        reset(other.release());
        this->deleter() = D(std::move(other.getDeleter()));
        return *this;
    }

    UniquePtr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    UniquePtr(const UniquePtr&) = delete;
    UniquePtr& operator=(const UniquePtr&) = delete;

    ~UniquePtr() { reset(); }

    // Destroys the owned object first, then takes the new pointer.
    void reset(pointer p = nullptr) noexcept
    {
        pointer old = m_ptr;
        m_ptr = nullptr;
        if (old != nullptr) {
            this->deleter()(old);
        }
        m_ptr = p;
    }

    // Gives up ownership without destroying; the pointer is empty afterwards.
    pointer release() noexcept
    {
        pointer p = m_ptr;
        m_ptr = nullptr;
        return p;
    }

    pointer get() const noexcept { return m_ptr; }
    D& getDeleter() noexcept { return this->deleter(); }
    const D& getDeleter() const noexcept { return this->deleter(); }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    template <typename U = T, typename = std::enable_if_t<!std::is_array_v<U>>>
    U& operator*() const noexcept
    {
        return *m_ptr;
    }
    template <typename U = T, typename = std::enable_if_t<!std::is_array_v<U>>>
    pointer operator->() const noexcept
    {
        return m_ptr;
    }
    template <typename U = T, typename = std::enable_if_t<std::is_array_v<U>>>
    element_type& operator[](std::size_t i) const noexcept
    {
        return m_ptr[i];
    }

    friend bool operator==(const UniquePtr& p, std::nullptr_t) noexcept { return p.m_ptr == nullptr; }
    friend bool operator==(std::nullptr_t, const UniquePtr& p) noexcept { return p.m_ptr == nullptr; }
    friend bool operator!=(const UniquePtr& p, std::nullptr_t) noexcept { return p.m_ptr != nullptr; }
    friend bool operator!=(std::nullptr_t, const UniquePtr& p) noexcept { return p.m_ptr != nullptr; }

private:
    pointer m_ptr = nullptr;
};

// Builds a T on the heap from the arguments; allocation failure raises std::bad_alloc.
template <typename T, typename... Args>
UniquePtr<T, DefaultDeleter<T>> makeUnique(Args&&... args)
{
    static_assert(!std::is_array_v<T>, "makeUnique builds single objects");
    return UniquePtr<T, DefaultDeleter<T>>(new T(std::forward<Args>(args)...));
}

namespace memory {

// Assigns the elements of [first, last) to dest, dest + 1, ... in order; returns the element
// after the last one written.
template <typename T>
T* copy(const T* first, const T* last, T* dest)
{
    stl::_Assert(first != nullptr, "memory", __LINE__);
    stl::_Assert(last != nullptr, "memory", __LINE__);
    stl::_Assert(dest != nullptr, "memory", __LINE__);
    for (; first < last; ++first, ++dest) {
        *dest = *first;
    }
    return dest;
}

// True when all n element pairs are equal (n = 0 gives true). Element types with a tolerance of
// their own provide an explicit specialisation.
template <typename T>
bool compare(const T* a, const T* b, std::size_t n)
{
    stl::_Assert(a != nullptr, "memory", __LINE__);
    stl::_Assert(b != nullptr, "memory", __LINE__);
    for (std::size_t i = 0; i < n; ++i) {
        if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}

// Writes the value into n elements from dest; returns the element after the last one written.
template <typename T>
T* fill(const T& value, std::size_t n, T* dest)
{
    stl::_Assert(dest != nullptr, "memory", __LINE__);
    for (std::size_t i = 0; i < n; ++i) {
        dest[i] = value;
    }
    return dest + n;
}

}  // namespace memory
}  // namespace stl
