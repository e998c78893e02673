// Small numeric helpers. Locks: none.
#pragma once

namespace stl::math {

// 1 for a positive value, 0 for zero (also negative zero), -1 for a negative value or a NaN.
template <typename T>
int sign(const T& value)
{
    if (value > T(0)) {
        return 1;
    }
    if (value == T(0)) {
        return 0;
    }
    return -1;
}

}  // namespace stl::math
