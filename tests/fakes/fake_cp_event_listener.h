// A charge-point event listener for registry tests: keeps a copy of every event it hears and,
// through an optional probe, what the registry looked like at that moment.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "zarn/cp/cp_event.h"

namespace zarn::test {

class FakeCPEventListener : public cp::CPEventListener {
public:
    // The probe runs inside onCPEvent (with the registry's locks held): it must not call the
    // registry's locked operations.
    using Probe = std::function<void(const cp::CPEventData&)>;

    explicit FakeCPEventListener(Probe probe = Probe()) : m_probe(std::move(probe)) {}

    void onCPEvent(const cp::CPEventData& event) override
    {
        if (m_probe) {
            m_probe(event);
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(event);
    }

    std::vector<cp::CPEventData> events() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }

    std::vector<cp::CPEventE> codes() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<cp::CPEventE> out;
        for (const cp::CPEventData& event : m_events) {
            out.push_back(event.event);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    Probe m_probe;
    std::vector<cp::CPEventData> m_events;
};

}  // namespace zarn::test
