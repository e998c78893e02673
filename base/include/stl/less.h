// stl::Less: the less-than function object of ordered containers. Locks: none.
#pragma once

#include <functional>

#include "stl/functional.h"

namespace stl {

// a < b by T's own ordering (stl::String: byte-wise, a proper prefix first).
template <typename T>
struct Less {
    bool operator()(const T& a, const T& b) const { return a < b; }
};

// Pointers order by address (total even for unrelated objects).
template <typename T>
struct Less<T*> {
    bool operator()(const T* a, const T* b) const { return std::less<const T*>()(a, b); }
};

// Reference holders order by the addresses of the referred objects.
template <typename T>
struct Less<ReferenceWrapper<T>> {
    bool operator()(const ReferenceWrapper<T>& a, const ReferenceWrapper<T>& b) const
    {
        return std::less<const T*>()(&a.get(), &b.get());
    }
};

}  // namespace stl
