// A vendor manager for registry tests: owns the charge points it is given, records every call and
// notes whether the registry's lock was held during a call (it must never be).
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/vendor_manager.h"

namespace zarn::test {

class FakeVendorManager : public cp::IVendorManager {
public:
    struct Call {
        bool authorize = false;  // false: deauthorize by id
        cp::InternalId id;
        stl::String token;
        cp::common::AuthorizedByE source = cp::common::AuthorizedByE::Unknown;
    };

    // Owns every charge point when `ids` is empty.
    explicit FakeVendorManager(std::set<uint32_t> ids = {}) : m_ids(std::move(ids)) {}

    bool ownsCP(cp::InternalId id) const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_ids.empty() || m_ids.count(id.value()) != 0;
    }

    stl::ErrorE authorize(cp::InternalId id, const stl::String& token, cp::common::AuthorizedByE source) override
    {
        record(Call{true, id, token, source});
        return m_authorizeResult;
    }

    stl::ErrorE deauthorize(cp::InternalId id) override
    {
        record(Call{false, id, stl::String(), cp::common::AuthorizedByE::Unknown});
        return m_deauthorizeResult;
    }

    stl::ErrorE deauthorize(const stl::String&) override { return stl::ErrorE::NotFound; }
    stl::ErrorE pauseCharging(const stl::String&) override { return stl::ErrorE::NotSupported; }
    stl::ErrorE resumeCharging(const stl::String&) override { return stl::ErrorE::NotSupported; }

    // Owns exactly these charge points from now on (every one when empty).
    void setOwned(std::set<uint32_t> ids)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ids = std::move(ids);
    }

    void setResults(stl::ErrorE authorizeResult, stl::ErrorE deauthorizeResult)
    {
        m_authorizeResult = authorizeResult;
        m_deauthorizeResult = deauthorizeResult;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    size_t authorizeCount() const { return count(true); }
    size_t deauthorizeCount() const { return count(false); }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.clear();
    }
    // True when some call found the registry's lock held. Exact in single-threaded tests.
    bool calledUnderRegistryLock() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calledUnderLock;
    }

private:
    void record(const Call& call)
    {
        stl::Mutex& registryLock = cp::GeneralCPManager::instance().cpMutex;
        const bool free = registryLock.tryLock();
        if (free) {
            registryLock.unlock();
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calledUnderLock = m_calledUnderLock || !free;
        m_calls.push_back(call);
    }

    size_t count(bool authorize) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t n = 0;
        for (const Call& call : m_calls) {
            n += call.authorize == authorize ? 1 : 0;
        }
        return n;
    }

    mutable std::mutex m_mutex;
    std::set<uint32_t> m_ids;
    std::vector<Call> m_calls;
    bool m_calledUnderLock = false;
    stl::ErrorE m_authorizeResult = stl::ErrorE::Ok;
    stl::ErrorE m_deauthorizeResult = stl::ErrorE::Ok;
};

}  // namespace zarn::test
