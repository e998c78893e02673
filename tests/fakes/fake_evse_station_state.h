// The station as a Dorvane board sees it before it authorizes on its own (maintenance, automatic
// authorization, time windows), set by the test; installed for the boards while it lives.
//
// Lock: none; the flags are atomics, so a test may flip them while a bus worker polls.
#pragma once

#include <atomic>

#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"

namespace zarn::test {

class FakeEVSEStationState final : public IEVSEStationState {
public:
    FakeEVSEStationState() { setEVSEStationState(this); }
    ~FakeEVSEStationState() override { setEVSEStationState(nullptr); }
    FakeEVSEStationState(const FakeEVSEStationState&) = delete;
    FakeEVSEStationState& operator=(const FakeEVSEStationState&) = delete;

    bool maintenance() const override { return inMaintenance.load(); }
    bool autoAuthorize() const override { return autoOn.load(); }
    bool timersEnabled() const override { return timers.load(); }
    bool timerOpen(cp::InternalId& id) const override
    {
        const bool open = windowOpen.load();
        id = open ? cp::InternalId(window.load()) : cp::InternalId();
        return open;
    }

    std::atomic<bool> inMaintenance{false};
    std::atomic<bool> autoOn{false};
    std::atomic<bool> timers{false};
    std::atomic<bool> windowOpen{false};
    std::atomic<uint32_t> window{77};
};

}  // namespace zarn::test
