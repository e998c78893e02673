#include "zarn/shared_data_versions.h"

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/zarn_database.h"

namespace zarn {

stl::Mutex SharedDataVersions::s_lock{stl::String("sharedDataVersions")};
SharedDataVersions::Clock SharedDataVersions::s_clock;

uint64_t SharedDataVersions::touch(const char* kind)
{
    stl::LockGuard<stl::Mutex> guard(s_lock);
    uint64_t held = 0;
    (void)ZARNDatabase::instance().getSharedDataVersion(stl::String(kind), held);
    const uint64_t now = s_clock ? s_clock() : static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
    const uint64_t version = now > held ? now : held + 1;
    if (ZARNDatabase::instance().setSharedDataVersion(stl::String(kind), version) != stl::ErrorE::Ok) {
        LOG_WARN("Shared data version of {} not stored", kind);
    }
    return version;
}

uint64_t SharedDataVersions::get(const char* kind)
{
    stl::LockGuard<stl::Mutex> guard(s_lock);
    uint64_t version = 0;
    (void)ZARNDatabase::instance().getSharedDataVersion(stl::String(kind), version);
    return version;
}

bool SharedDataVersions::set(const char* kind, uint64_t version)
{
    stl::LockGuard<stl::Mutex> guard(s_lock);
    return ZARNDatabase::instance().setSharedDataVersion(stl::String(kind), version) == stl::ErrorE::Ok;
}

void SharedDataVersions::setClock(Clock clock)
{
    stl::LockGuard<stl::Mutex> guard(s_lock);
    s_clock = std::move(clock);
}

}  // namespace zarn
