// stl::Singleton: a lazily built process-wide instance. The first call constructs it under the
// run-time's thread-safe static-initialisation guard (concurrent first callers wait); it is
// destroyed at exit in reverse order of construction. Locks: that guard only.
#pragma once

namespace stl {

template <typename T>
class Singleton {
public:
    static T& instance()
    {
        static T s_instance;
        return s_instance;
    }

    Singleton() = delete;
};

}  // namespace stl
