#include "zarn/shared_data_versions.h"

#include <cstring>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/zarn_database.h"

namespace zarn {

stl::Mutex SharedDataVersions::s_lock{stl::String("sharedDataVersions")};
SharedDataVersions::Clock SharedDataVersions::s_clock;

namespace {

// The apply running on this thread: its kind (null: none) and the version it was decided on.
struct Applying {
    const char* kind = nullptr;
    uint64_t held = 0;
};
thread_local Applying t_applying;

bool applyingHere(const char* kind)
{
    return t_applying.kind != nullptr && std::strcmp(t_applying.kind, kind) == 0;
}

}  // namespace

SharedDataVersions::ApplyScope::ApplyScope(const char* kind, uint64_t held)
{
    t_applying = Applying{kind, held};
}

SharedDataVersions::ApplyScope::~ApplyScope()
{
    t_applying = Applying{};
}

uint64_t SharedDataVersions::touch(const char* kind)
{
    stl::LockGuard<stl::Mutex> guard(s_lock);
    uint64_t held = 0;
    (void)ZARNDatabase::instance().getSharedDataVersion(stl::String(kind), held);
    if (applyingHere(kind)) {
        return held;  // the apply sets the snapshot's version once it has landed
    }
    const uint64_t now = s_clock ? s_clock() : static_cast<uint64_t>(stl::time::getUTCMillis().value());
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

bool SharedDataVersions::settle(const char* kind, uint64_t held, uint64_t applied)
{
    stl::LockGuard<stl::Mutex> guard(s_lock);
    uint64_t stored = 0;
    (void)ZARNDatabase::instance().getSharedDataVersion(stl::String(kind), stored);
    const bool untouched = stored == held;
    const uint64_t version =
        untouched ? applied : (inMillis(stored) > inMillis(applied) ? stored : inMillis(applied) + 1);
    if (version != stored &&
        ZARNDatabase::instance().setSharedDataVersion(stl::String(kind), version) != stl::ErrorE::Ok) {
        LOG_WARN("Shared data version of {} not stored", kind);
    }
    return untouched;
}

bool SharedDataVersions::applyStillCurrent(const char* kind)
{
    if (!applyingHere(kind) || get(kind) == t_applying.held) {
        return true;
    }
    LOG_INFO("Shared {} from the group not applied: a local change came first", kind);
    return false;
}

void SharedDataVersions::setClock(Clock clock)
{
    stl::LockGuard<stl::Mutex> guard(s_lock);
    s_clock = std::move(clock);
}

}  // namespace zarn
