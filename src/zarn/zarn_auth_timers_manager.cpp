#include "zarn/zarn_auth_timers_manager.h"

#include <algorithm>

#include "log/logging.h"
#include "zarn/shared_data_versions.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

namespace zarn {

stl::Mutex AuthTimerManager::m_lock{stl::String("authTimers")};
std::vector<AuthTimer> AuthTimerManager::m_authTimerList;
bool AuthTimerManager::m_timerActiveFlag = false;

stl::ErrorE AuthTimerManager::loadTimerList()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    std::vector<AuthTimer> timers;
    const stl::ErrorE result = ZARNDatabase::instance().getAuthTimerList(timers);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to get auth timers");
        return result;
    }
    m_authTimerList = std::move(timers);
    return stl::ErrorE::Ok;
}

namespace {

// Whether two windows open at the same minutes on the same days with the same switch.
bool sameOpening(const AuthTimer& a, const AuthTimer& b)
{
    return stl::time::Mins(a.start_time.get()).value() == stl::time::Mins(b.start_time.get()).value() &&
           stl::time::Mins(a.stop_time.get()).value() == stl::time::Mins(b.stop_time.get()).value() &&
           a.weekDayMask() == b.weekDayMask() && a.enable.get() == b.enable.get();
}

}  // namespace

stl::ErrorE AuthTimerManager::addAuthTimer(const AuthTimer& timer, cp::InternalId& id)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _addLocked(timer, id);
}

stl::ErrorE AuthTimerManager::_addLocked(const AuthTimer& timer, cp::InternalId& id)
{
    AuthTimer copy = timer;
    copy.sync_version.set(static_cast<unsigned long>(nextSyncVersion()));
    const stl::ErrorE result = ZARNDatabase::instance().addAuthTimer(copy, id);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to add auth timer");
        return result;
    }
    copy.internal_id.set(id);
    m_authTimerList.push_back(std::move(copy));
    SharedDataVersions::touch(SharedDataVersions::kTimers);
    return stl::ErrorE::Ok;
}

bool AuthTimerManager::_presentLocked(const cp::InternalId& id, AbsentWindowE absent)
{
    if (absent == AbsentWindowE::Ok ||
        std::any_of(m_authTimerList.begin(), m_authTimerList.end(),
                    [&](const AuthTimer& held) { return held.internal_id.get() == id; })) {
        return true;
    }
    LOG_WARN("Auth timer {} not found", id.toString());
    return false;
}

stl::ErrorE AuthTimerManager::editAuthTimer(const AuthTimer& timer, AbsentWindowE absent)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    // Looked at under the same hold as the write: no replace can come between.
    if (!_presentLocked(timer.internal_id.get(), absent)) {
        return stl::ErrorE::NotFound;
    }
    AuthTimer copy = timer;
    copy.sync_version.set(static_cast<unsigned long>(nextSyncVersion()));
    const stl::ErrorE result = ZARNDatabase::instance().editAuthTimer(copy);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to edit auth timer");
        return result;
    }
    SharedDataVersions::touch(SharedDataVersions::kTimers);
    for (AuthTimer& entry : m_authTimerList) {
        if (entry.internal_id.get() == copy.internal_id.get()) {
            entry = copy;
            entry.print();
        }
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE AuthTimerManager::deleteAuthTimer(const cp::InternalId& id, AbsentWindowE absent)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!_presentLocked(id, absent)) {
        return stl::ErrorE::NotFound;
    }
    return _deleteLocked(id);
}

stl::ErrorE AuthTimerManager::_deleteLocked(const cp::InternalId& id)
{
    const stl::ErrorE result = ZARNDatabase::instance().deleteAuthTimer(id);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to delete auth timer");
        return result;
    }
    if (id.isSet()) {
        addTimerTombstone(id);
    }
    SharedDataVersions::touch(SharedDataVersions::kTimers);
    const auto it = std::find_if(m_authTimerList.begin(), m_authTimerList.end(),
                                 [&](const AuthTimer& timer) { return timer.internal_id.get() == id; });
    if (it == m_authTimerList.end()) {
        LOG_ERROR("Auth timer not found");
        return stl::ErrorE::Ok;
    }
    cp::InternalId::release(id);
    m_authTimerList.erase(it);
    return stl::ErrorE::Ok;
}

stl::ErrorE AuthTimerManager::replaceAuthTimers(const std::vector<AuthTimer>& windows)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    // A group apply that a local window write has overtaken would undo that write: it gives way.
    if (!SharedDataVersions::applyStillCurrent(SharedDataVersions::kTimers)) {
        return stl::ErrorE::Busy;
    }
    std::vector<AuthTimer> held;
    stl::ErrorE result = ZARNDatabase::instance().getAuthTimerList(held);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to get auth timers");
        return result;
    }
    // Each held window that matches a wanted one stays (with its name); the others go, and the
    // wanted windows left over are added.
    std::vector<bool> kept(held.size(), false);
    std::vector<AuthTimer> added;
    for (const AuthTimer& window : windows) {
        bool matched = false;
        for (size_t i = 0; i < held.size() && !matched; ++i) {
            if (!kept[i] && sameOpening(held[i], window)) {
                kept[i] = true;
                matched = true;
            }
        }
        if (!matched) {
            added.push_back(window);
        }
    }
    std::vector<cp::InternalId> deleted;
    for (size_t i = 0; i < held.size(); ++i) {
        if (!kept[i]) {
            deleted.push_back(held[i].internal_id.get());
        }
    }
    if (added.empty() && deleted.empty()) {
        return stl::ErrorE::Ok;
    }
    // One change, one version; the whole list lands in one transaction or not at all, so a
    // failed apply leaves nothing of itself under the version held before it.
    const unsigned long version = static_cast<unsigned long>(nextSyncVersion());
    for (AuthTimer& window : added) {
        window.sync_version.set(version);
    }
    std::vector<cp::InternalId> addedIds;
    result = ZARNDatabase::instance().storeAuthTimerChanges(added, deleted, addedIds);
    if (result != stl::ErrorE::Ok) {
        LOG_ERROR("Failed to replace auth timers");
        return result;
    }
    for (const cp::InternalId& id : deleted) {
        if (id.isSet()) {
            addTimerTombstone(id);
        }
        const auto it = std::find_if(m_authTimerList.begin(), m_authTimerList.end(),
                                     [&](const AuthTimer& timer) { return timer.internal_id.get() == id; });
        if (it != m_authTimerList.end()) {
            cp::InternalId::release(id);
            m_authTimerList.erase(it);
        }
    }
    for (size_t i = 0; i < added.size(); ++i) {
        added[i].internal_id.set(addedIds[i]);
        m_authTimerList.push_back(std::move(added[i]));
    }
    SharedDataVersions::touch(SharedDataVersions::kTimers);
    return stl::ErrorE::Ok;
}

bool AuthTimerManager::enabled()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return std::any_of(m_authTimerList.begin(), m_authTimerList.end(),
                       [](const AuthTimer& timer) { return timer.enable.get(); });
}

bool AuthTimerManager::_mayAuthorize(cp::InternalId& id)
{
    id = cp::InternalId();
    if (m_authTimerList.empty()) {
        if (m_timerActiveFlag) {
            LOG_DEBUG("No timers to check");
            m_timerActiveFlag = false;
        }
        return false;
    }
    const stl::time::DateTime now;
    for (const AuthTimer& timer : m_authTimerList) {
        if (timer.active(now)) {
            id = timer.internal_id.get();
            if (!m_timerActiveFlag) {
                LOG_DEBUG("Timer {} is active", id.value());
                m_timerActiveFlag = true;
            }
            return true;
        }
    }
    if (m_timerActiveFlag) {
        LOG_DEBUG("No active timers");
        m_timerActiveFlag = false;
    }
    return false;
}

void AuthTimerManager::printTimers()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    LOG_INFO("Auth timers:");
    for (const AuthTimer& timer : m_authTimerList) {
        LOG_DEBUG("  Auth timer {} enabled: {} start: {} stop: {} days of week: {}", timer.internal_id.get().value(),
                  timer.enable.get(), stl::string::toString(timer.start_time.get()),
                  stl::string::toString(timer.stop_time.get()), weekDaysText(timer.day_of_week.get()));
    }
}

}  // namespace zarn
