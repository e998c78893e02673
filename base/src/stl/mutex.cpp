#include "stl/mutex.h"

#include "stl/assert.h"

#include <pthread.h>
#include <system_error>

namespace stl {

// One POSIX mutex of the default kind, in the state of the static initialiser.
struct Mutex::MutexImpl {
    pthread_mutex_t handle = PTHREAD_MUTEX_INITIALIZER;
};

Mutex::Mutex() : m_impl(new MutexImpl())
{
    stl::_Assert(m_impl.get() != nullptr, "mutex_std", __LINE__);
}

Mutex::Mutex(String name) : m_impl(new MutexImpl()), m_name(std::move(name))
{
    stl::_Assert(m_impl.get() != nullptr, "mutex_std", __LINE__);
}

Mutex::~Mutex()
{
    if (m_impl) {
        ::pthread_mutex_destroy(&m_impl->handle);
    }
}

void Mutex::lock()
{
    const int result = ::pthread_mutex_lock(&m_impl->handle);
    if (result != 0) {
        throw std::system_error(result, std::system_category(), "mutex lock");
    }
}

bool Mutex::tryLock()
{
    stl::_Assert(m_impl.get() != nullptr, "mutex_std", __LINE__);
    return ::pthread_mutex_trylock(&m_impl->handle) == 0;
}

void Mutex::unlock()
{
    stl::_Assert(m_impl.get() != nullptr, "mutex_std", __LINE__);
    ::pthread_mutex_unlock(&m_impl->handle);
}

}  // namespace stl
