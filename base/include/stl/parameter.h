// stl::Parameter: a value with a changed flag. A set raises the flag only when the value really
// differs (by the value type's !=); nothing but the owner's clearChanged() lowers it.
// Locks: none; guarded by the lock of the record that holds it.
#pragma once

#include <type_traits>
#include <utility>

namespace stl {

template <typename T>
class Parameter {
    template <typename U>
    using NotParameter = std::enable_if_t<!std::is_same_v<std::decay_t<U>, Parameter>>;

public:
    using value_type = T;

    // The value type's default (0, false, empty text, ...), unchanged.
    Parameter() : m_value(), m_changed(false) {}

    // Starts from the default, then sets: a non-default initial value starts changed.
    Parameter(T&& value) : Parameter() { set(std::move(value)); }
    template <typename U, typename = NotParameter<U>>
    Parameter(const U& value) : Parameter()
    {
        set(value);
    }

    // Copy and move take the value and the flag.
    Parameter(const Parameter&) = default;
    Parameter(Parameter&&) = default;
    Parameter& operator=(const Parameter&) = default;
    Parameter& operator=(Parameter&&) = default;

    // Assigning a plain value is a set: the flag rises only on a real change.
    template <typename U, typename = NotParameter<U>>
    Parameter& operator=(U&& value)
    {
        set(std::forward<U>(value));
        return *this;
    }

    // Stores the value and raises the flag when it differs from the current one.
    template <typename U, typename = NotParameter<U>>
    void set(U&& value)
    {
        T candidate(std::forward<U>(value));
        if (m_value != candidate) {
            m_value = std::move(candidate);
            m_changed = true;
        }
    }

    // The same with another Parameter's value only; its flag is not taken.
    void set(Parameter&& other) { set(std::move(other.m_value)); }
    void set(const Parameter& other) { set(other.m_value); }

    const T& get() const { return m_value; }
    operator const T&() const { return m_value; }
    const T* operator->() const { return &m_value; }

    bool isChanged() const { return m_changed; }
    void clearChanged() { m_changed = false; }
    void markChanged() { m_changed = true; }

private:
    T m_value;
    bool m_changed;
};

}  // namespace stl
